#include "ruleset/trigger_plan.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <tuple>
#include <unordered_map>

namespace korvel {

namespace {

// Gates are shared by every rule with the same opening test.
using GateKey = std::tuple<RuleGate::Kind, std::vector<std::string>, const ValueList*>;

// Packs a code of up to seven bytes with its length; 0 for a longer one.
uint64_t PackedCode(std::string_view code) {
    if (code.size() > 7) {
        return 0;
    }
    uint64_t word = 0;
    std::memcpy(&word, code.data(), code.size());
    return word | (uint64_t{code.size()} + 1) << 56;
}

}  // namespace

TriggerPlan::Range& TriggerPlan::CodeIndex::operator[](std::string_view code) {
    const uint64_t packed = PackedCode(code);
    return packed != 0 ? shortCodes[packed] : longCodes[code];
}

const TriggerPlan::Range* TriggerPlan::CodeIndex::Find(std::string_view code) const {
    const uint64_t packed = PackedCode(code);
    if (packed != 0) {
        const auto found = shortCodes.find(packed);
        return found != shortCodes.end() ? &found->second : nullptr;
    }
    const auto found = longCodes.find(code);
    return found != longCodes.end() ? &found->second : nullptr;
}

TriggerPlan::TriggerPlan(const GroupKeyMap& groups) {
    std::unordered_map<const Rule*, Gates> byRule;
    std::map<GateKey, GateId> byKey;
    const auto internGate = [&](RuleGate gate) {
        GateKey key{gate.kind, gate.fields, gate.list};
        const auto [it, added] = byKey.emplace(std::move(key), static_cast<GateId>(gates_.size()));
        if (added) {
            gates_.push_back(Gate{std::move(gate), {}});
        }
        return it->second;
    };
    const auto intern = [&](const Rule* rule) {
        const auto known = byRule.find(rule);
        if (known != byRule.end()) {
            return known->second;
        }
        std::vector<RuleGate> ruleGates = GatesOf(rule);
        Gates gates;
        gates.begin = gates.end = static_cast<uint32_t>(required_.size());
        if (ruleGates.size() == 1 && ruleGates.front().kind == RuleGate::Kind::Never) {
            gates.primary = kNever;
        } else if (!ruleGates.empty()) {
            // The gate of the shortest list opens for the fewest episodes.
            const auto primary = std::min_element(ruleGates.begin(), ruleGates.end(),
                                                  [](const RuleGate& a, const RuleGate& b) {
                                                      return a.list->size() < b.list->size();
                                                  });
            gates.primary = internGate(*primary);
            for (auto it = ruleGates.begin(); it != ruleGates.end(); ++it) {
                const GateId id = internGate(std::move(*it));
                if (id != gates.primary && std::find(required_.begin() + gates.begin,
                                                     required_.end(), id) == required_.end()) {
                    required_.push_back(id);
                }
            }
            gates.end = static_cast<uint32_t>(required_.size());
        }
        byRule.emplace(rule, gates);
        return gates;
    };

    uint32_t groupKey = 0;
    for (const auto& [name, triggerGroups] : groups) {
        for (const TriggerGroup& group : triggerGroups) {
            Step step;
            step.group = &group;
            step.groupKey = groupKey;
            step.trigger = intern(group.trigger);
            step.firstOutcome = static_cast<uint32_t>(outcomeGates_.size());
            for (const TriggerOutcome& outcome : group.outcomes) {
                outcomeGates_.push_back(intern(outcome.rule));
            }
            const auto index = static_cast<uint32_t>(steps_.size());
            if (index / 64 >= alwaysSteps_.size()) {
                alwaysSteps_.push_back(0);
            }
            if (step.trigger.primary == kAlways) {
                alwaysSteps_[index / 64] |= uint64_t{1} << (index % 64);
            } else if (step.trigger.primary != kNever) {
                gates_[step.trigger.primary].steps.push_back(index);
            }
            steps_.push_back(step);
        }
        ++groupKey;
    }
    BuildIndex();
}

void TriggerPlan::BuildIndex() {
    // One indexed field per name and kind of field the gates read.
    std::map<std::pair<std::string, bool>, size_t> fieldOf;
    std::vector<std::vector<GateId>> gatesOfField;
    for (GateId gate = 0; gate < gates_.size(); ++gate) {
        const RuleGate& rule = gates_[gate].rule;
        const bool single = rule.kind == RuleGate::Kind::SingleValue;
        for (const std::string& name : rule.fields) {
            const auto [it, added] = fieldOf.emplace(std::make_pair(name, single), fields_.size());
            if (added) {
                fields_.push_back(IndexedField{name, single, {}, {}});
                gatesOfField.emplace_back();
            }
            gatesOfField[it->second].push_back(gate);
        }
    }

    // Each code's gates form one run of gateRefs_, in ascending gate order:
    // count them first, then fill the runs.
    for (size_t f = 0; f < fields_.size(); ++f) {
        IndexedField& field = fields_[f];
        size_t codes = 0;
        for (const GateId gate : gatesOfField[f]) {
            codes += gates_[gate].rule.list->size();
        }
        field.codes.shortCodes.reserve(codes);
        for (const GateId gate : gatesOfField[f]) {
            for (const auto& entry : *gates_[gate].rule.list) {
                ++field.codes[std::string_view(entry.first)].end;
            }
        }
        auto next = static_cast<uint32_t>(gateRefs_.size());
        const auto layOut = [&next](Range& range) {
            const uint32_t count = range.end;
            range.begin = next;
            range.end = next;
            next += count;
        };
        for (auto& entry : field.codes.shortCodes) {
            layOut(entry.second);
        }
        for (auto& entry : field.codes.longCodes) {
            layOut(entry.second);
        }
        gateRefs_.resize(next);
        for (const GateId gate : gatesOfField[f]) {
            for (const auto& entry : *gates_[gate].rule.list) {
                Range& range = field.codes[std::string_view(entry.first)];
                gateRefs_[range.end++] = gate;
            }
        }
        if (field.single) {
            field.whenAbsent = gatesOfField[f];
        }
    }
}

void TriggerPlan::Mark(GateId gate, Reach& reach) const {
    uint64_t& word = reach.reached_[gate / 64];
    const uint64_t bit = uint64_t{1} << (gate % 64);
    if ((word & bit) == 0) {
        word |= bit;
        for (const uint32_t step : gates_[gate].steps) {
            reach.steps_[step / 64] |= uint64_t{1} << (step % 64);
        }
    }
}

void TriggerPlan::Find(const FieldRecord& episode, Reach& reach) const {
    reach.reached_.assign((gates_.size() + 63) / 64, 0);
    reach.steps_ = alwaysSteps_;

    const auto lookUp = [&](const IndexedField& field, std::string_view code) {
        if (const Range* found = field.codes.Find(code)) {
            for (uint32_t i = found->begin; i < found->end; ++i) {
                Mark(gateRefs_[i], reach);
            }
        }
    };
    for (const IndexedField& field : fields_) {
        if (field.single) {
            const std::string* value = episode.FindValue(field.name);
            if (value == nullptr) {
                for (const GateId gate : field.whenAbsent) {
                    Mark(gate, reach);
                }
            } else {
                lookUp(field, *value);
            }
        } else if (const std::vector<std::string>* values = episode.FindList(field.name)) {
            for (const std::string& code : *values) {
                lookUp(field, code);
            }
        }
    }
}

}  // namespace korvel
