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
    // A Gate reached exactly when the condition holds.
    bool exact = false;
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

// A test of whether any value of the fields at the condition's positions is a
// code of the list: exactly what the gate works out.
ConditionGate OnListInRange(const Condition& condition, std::vector<std::string> fields) {
    ConditionGate gate = OnList(condition, std::move(fields));
    if (gate.kind == ConditionGate::Kind::Gate) {
        gate.gate.firstPosition = condition.firstPosition;
        gate.gate.lastPosition = condition.lastPosition;
        gate.exact = true;
    }
    return gate;
}

// The value of the field is a code of the list: the gate decides it for an
// episode that holds the field.
ConditionGate OnSingle(const Condition& condition, std::string field) {
    return {ConditionGate::Kind::Gate,
            RuleGate{RuleGate::Kind::SingleValue, {std::move(field)}, condition.list}, true};
}

// A code-list test of the field by its catalogue kind: the value of a
// single-value field, any value of a list field; an unknown name never holds.
ConditionGate OnCatalogueField(const Condition& condition, FieldKind kind) {
    switch (kind) {
        case FieldKind::Single:
            return OnSingle(condition, condition.dataItem);
        case FieldKind::List:
            return OnListInRange(condition, {condition.dataItem});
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
    const FieldKind fieldKind = FieldCatalogue::KindOf(condition.dataItem);
    const bool listField = fieldKind == FieldKind::List;
    switch (condition.kind) {
        case ConditionKind::DataItemInList:
            return OnCatalogueField(condition, fieldKind);
        case ConditionKind::AllDataItemInList:
            if (!listField) {
                return OnCatalogueField(condition, fieldKind);
            }
            return OnListInRange(
                condition, {condition.dataItem, condition.dataItem + std::string(kOldSuffix)});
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

RuleGates GatesOf(const Rule* rule) {
    RuleGates result;
    if (rule == nullptr) {
        result.never = true;
        return result;
    }
    // Conditions run in order and stop at the first false one. While every
    // condition so far is free of side effects, a later condition that cannot
    // hold makes the whole rule false without side effects.
    bool prefix = true;
    // Past a single-value test the conditions are still free of side
    // effects for an episode that holds the fields tested so far.
    bool present = false;
    for (const Condition& condition : rule->conditions) {
        if (condition.dataItem.starts_with(kServiceLine)) {
            result.lasting = false;
        }
        ConditionGate gate = GateOfCondition(condition);
        result.exact.push_back(gate.exact ? std::optional<RuleGate>(gate.gate) : std::nullopt);
        // Only these report, a single-value test when the episode lacks the
        // field.
        if (gate.kind == ConditionGate::Kind::RisksError ||
            (gate.kind == ConditionGate::Kind::Gate &&
             gate.gate.kind == RuleGate::Kind::SingleValue)) {
            result.mayReport = true;
        }
        if (!prefix) {
            if (present) {
                switch (gate.kind) {
                    case ConditionGate::Kind::Holds:
                    case ConditionGate::Kind::Opaque:
                        break;
                    case ConditionGate::Kind::Gate:
                        if (gate.gate.kind == RuleGate::Kind::SingleValue) {
                            result.presentFields.push_back(gate.gate.fields.front());
                        }
                        result.gatesIfPresent.push_back(std::move(gate.gate));
                        break;
                    case ConditionGate::Kind::Never:
                    case ConditionGate::Kind::RisksError:
                        present = false;
                        break;
                }
            }
            continue;
        }
        switch (gate.kind) {
            case ConditionGate::Kind::Holds:
            case ConditionGate::Kind::Opaque:
                break;
            case ConditionGate::Kind::Never:
                // Met only once every condition before it held, without side
                // effects: the rule never holds.
                result = RuleGates{};
                result.never = true;
                return result;
            case ConditionGate::Kind::Gate:
                // A single-value test reports a missing field, so nothing
                // after it may make the rule false unseen.
                prefix = gate.gate.kind != RuleGate::Kind::SingleValue;
                if (!prefix) {
                    present = true;
                    result.presentFields.push_back(gate.gate.fields.front());
                }
                result.gates.push_back(std::move(gate.gate));
                break;
            case ConditionGate::Kind::RisksError:
                prefix = false;
                break;
        }
    }
    return result;
}

}  // namespace korvel
