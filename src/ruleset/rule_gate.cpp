#include "ruleset/rule_gate.h"

#include <string_view>

#include "base/field_catalogue.h"

namespace korvel {

namespace {

constexpr std::string_view kDgvp = "DGVP";
constexpr std::string_view kOldSuffix = "Old";
// Grows while the service-line rules run, so codes found in it before they
// start say nothing about what a later rule sees.
constexpr std::string_view kServiceLine = "ServiceLine";

// What one condition allows to be known in advance.
struct ConditionGate {
    enum class Kind {
        Holds,       // holds whatever the episode holds
        Opaque,      // may hold or not; adds no error
        RisksError,  // may hold or not, and may add an error
        Never,       // never holds, adds no error
        Gate,        // holds only for episodes that reach `gate`
    };
    Kind kind = Kind::Opaque;
    RuleGate gate;
};

ConditionGate Opaque() {
    return {ConditionGate::Kind::Opaque, {}};
}

ConditionGate Never() {
    return {ConditionGate::Kind::Never, {}};
}

ConditionGate OnList(const Condition& condition, std::vector<std::string> fields) {
    for (const std::string& field : fields) {
        if (field.starts_with(kServiceLine)) {
            return Opaque();
        }
    }
    return {ConditionGate::Kind::Gate,
            RuleGate{RuleGate::Kind::ListCodes, std::move(fields), condition.list}};
}

ConditionGate OnSingle(const Condition& condition, std::string field) {
    return {ConditionGate::Kind::Gate,
            RuleGate{RuleGate::Kind::SingleValue, {std::move(field)}, condition.list}};
}

// A code-list test of the field by its catalogue kind: the value of a
// single-value field, any value of a list field; an unknown name never holds.
ConditionGate OnCatalogueField(const Condition& condition) {
    switch (FieldCatalogue::KindOf(condition.dataItem)) {
        case FieldKind::Single:
            return OnSingle(condition, condition.dataItem);
        case FieldKind::List:
            return OnList(condition, {condition.dataItem});
        case FieldKind::None:
            break;
    }
    return Never();
}

// Mirrors what each kind reads and when it can hold; see the evaluator.
ConditionGate GateOfCondition(const Condition& condition) {
    if (condition.kind == ConditionKind::True) {
        return {ConditionGate::Kind::Holds, {}};
    }
    // Every other kind tests codes against a list; without one nothing holds.
    if (condition.list == nullptr) {
        return Never();
    }
    const bool listField = FieldCatalogue::KindOf(condition.dataItem) == FieldKind::List;
    switch (condition.kind) {
        case ConditionKind::DataItemInList:
            return OnCatalogueField(condition);
        case ConditionKind::AllDataItemInList:
            if (!listField) {
                return OnCatalogueField(condition);
            }
            return OnList(condition,
                          {condition.dataItem, condition.dataItem + std::string(kOldSuffix)});
        case ConditionKind::DGVPInList:
            return OnSingle(condition, std::string(kDgvp));
        case ConditionKind::NestedDGVPInList:
            return {ConditionGate::Kind::RisksError, {}};
        case ConditionKind::NestedDataItemInList:
            // Levels join only from codes of the list; a threshold of 0 is
            // met by any value and a negative one never.
            if (condition.threshold < 0) {
                return Never();
            }
            return condition.threshold == 0 ? Opaque() : OnList(condition, {condition.dataItem});
        case ConditionKind::SumListValues:
        case ConditionKind::SumDistinctValues:
            // A positive sum needs at least one code of the list.
            return condition.threshold <= 0 ? Opaque() : OnList(condition, {condition.dataItem});
        case ConditionKind::RelDataItemInList:
        case ConditionKind::NextDataItemInList:
            // Both hold only at a value of the list, and only on a list field.
            return listField ? OnList(condition, {condition.dataItem}) : Never();
        case ConditionKind::True:
            break;
    }
    return {ConditionGate::Kind::RisksError, {}};
}

}  // namespace

std::vector<RuleGate> GatesOf(const Rule* rule) {
    const std::vector<RuleGate> never{RuleGate{RuleGate::Kind::Never, {}, nullptr}};
    if (rule == nullptr) {
        return never;
    }
    // Conditions run in order and stop at the first false one. While every
    // condition so far is free of side effects, a later condition that cannot
    // hold makes the whole rule false without side effects.
    std::vector<RuleGate> gates;
    for (const Condition& condition : rule->conditions) {
        ConditionGate gate = GateOfCondition(condition);
        switch (gate.kind) {
            case ConditionGate::Kind::Holds:
            case ConditionGate::Kind::Opaque:
                continue;
            case ConditionGate::Kind::Never:
                // Reached only when every gate before it is, and then false
                // without side effects: the rule never holds.
                return never;
            case ConditionGate::Kind::Gate: {
                // A single-value test reports a missing field, so nothing
                // after it may make the rule false unseen.
                const bool last = gate.gate.kind == RuleGate::Kind::SingleValue;
                gates.push_back(std::move(gate.gate));
                if (last) {
                    return gates;
                }
                continue;
            }
            case ConditionGate::Kind::RisksError:
                return gates;
        }
    }
    return gates;
}

}  // namespace korvel
