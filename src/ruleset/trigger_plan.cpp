#include "ruleset/trigger_plan.h"

#include <algorithm>
#include <bit>
#include <map>
#include <span>

#include <boost/container/small_vector.hpp>
#include <boost/container_hash/hash.hpp>
#include <boost/unordered/unordered_flat_map.hpp>

namespace korvel {

namespace {

// A run of list ids with its hash, worked out once: growing the table of
// runs then moves the entries without reading the runs again, and telling
// two runs apart compares their hashes first.
struct ListRun {
    const uint32_t* lists = nullptr;
    uint32_t size = 0;
    std::size_t hash = 0;

    ListRun(const uint32_t* first, uint32_t count) : lists(first), size(count) {
        uint64_t mixed = uint64_t{count} * sizeof(uint32_t);
        for (uint32_t i = 0; i < count; ++i) {
            mixed = (mixed ^ first[i]) * 0x9E3779B97F4A7C15ULL;
        }
        hash = static_cast<std::size_t>(mixed ^ (mixed >> 29));
    }

    friend bool operator==(const ListRun& a, const ListRun& b) {
        return a.hash == b.hash && a.size == b.size &&
               std::equal(a.lists, a.lists + a.size, b.lists);
    }
};

struct ListRunHash {
    std::size_t operator()(const ListRun& run) const noexcept { return run.hash; }
};

// Gates are shared by every rule with the same opening test: gates are
// found by a hash of the whole test, and told apart by comparing them.
std::size_t HashOf(const RuleGate& gate) {
    std::size_t hash = 0;
    boost::hash_combine(hash, gate.list);
    boost::hash_combine(hash, static_cast<int>(gate.kind));
    boost::hash_combine(hash, gate.firstPosition);
    boost::hash_combine(hash, gate.lastPosition);
    for (const std::string& field : gate.fields) {
        boost::hash_combine(hash, StringHash()(field));
    }
    return hash;
}

}  // namespace

TriggerPlan::TriggerPlan(const GroupKeyMap& groups, const CodeDictionary& codes,
                         GateRuns::Width width) {
    // The conditions decided by a single-value field; they learn the index of
    // the field once the index is built.
    std::vector<size_t> singleConditions;
    // Gate ids by the hash of their test (nearly always one a hash).
    boost::unordered_flat_map<std::size_t, boost::container::small_vector<GateId, 1>> byHash;
    // For rules whose gates all test single-value fields: the most selective
    // of the gates that count for an episode holding those fields, and the
    // fields.
    struct IfPresent {
        GateId gate = kNever;
        std::vector<std::string> fields;
    };
    std::vector<IfPresent> ifPresents;
    static constexpr uint32_t kNoIfPresent = UINT32_MAX;
    // What is known of each rule met: its plan, whether its evaluation may
    // report an error, and its IfPresent (into ifPresents) where it has one;
    // found with one look-up.
    struct Interned {
        RulePlan plan;
        bool mayReport = false;
        uint32_t ifPresent = kNoIfPresent;
    };
    boost::unordered_flat_map<const Rule*, Interned> byRule;
    // The steps opened by an IfPresent gate, with the IfPresent whose fields'
    // absence opens them.
    std::vector<std::pair<uint32_t, uint32_t>> openWhenLacking;
    const auto internGate = [&](const RuleGate& gate) {
        auto& ids = byHash[HashOf(gate)];
        for (const GateId id : ids) {
            if (gates_[id].rule == gate) {
                return id;
            }
        }
        const auto id = static_cast<GateId>(gates_.size());
        ids.push_back(id);
        gates_.push_back(Gate{gate, {}});
        return id;
    };
    const auto intern = [&](const Rule* rule) {
        const auto known = byRule.find(rule);
        if (known != byRule.end()) {
            return known->second;
        }
        const RuleGates ruleGates = GatesOf(rule);
        Interned interned;
        interned.mayReport = ruleGates.mayReport;
        RulePlan& plan = interned.plan;
        plan.requiredBegin = plan.requiredEnd = static_cast<uint32_t>(required_.size());
        plan.conditionsBegin = plan.conditionsEnd = static_cast<uint32_t>(conditions_.size());
        if (ruleGates.never) {
            plan.primary = kNever;
            byRule.emplace(rule, interned);
            return interned;
        }
        if (!ruleGates.gates.empty()) {
            // A test of diagnoses or procedures opens for fewer episodes than
            // one of a field that every episode holds, such as the sex, and a
            // short list for fewer than a long one.
            const auto rank = [](const RuleGate& gate) {
                return std::make_pair(gate.kind == RuleGate::Kind::SingleValue, gate.list->size());
            };
            const auto mostSelective = [&rank](const std::vector<RuleGate>& gates) {
                return std::min_element(
                    gates.begin(), gates.end(),
                    [&rank](const RuleGate& a, const RuleGate& b) { return rank(a) < rank(b); });
            };
            const auto primary = mostSelective(ruleGates.gates);
            plan.primary = internGate(*primary);
            if (primary->kind == RuleGate::Kind::SingleValue && !ruleGates.gatesIfPresent.empty()) {
                const auto best = mostSelective(ruleGates.gatesIfPresent);
                if (best->kind != RuleGate::Kind::SingleValue) {
                    interned.ifPresent = static_cast<uint32_t>(ifPresents.size());
                    ifPresents.push_back(IfPresent{internGate(*best), ruleGates.presentFields});
                }
            }
            for (const RuleGate& gate : ruleGates.gates) {
                const GateId id = internGate(gate);
                if (id != plan.primary && std::find(required_.begin() + plan.requiredBegin,
                                                    required_.end(), id) == required_.end()) {
                    required_.push_back(id);
                }
            }
            plan.requiredEnd = static_cast<uint32_t>(required_.size());
        }
        // A condition of kind True, or decided by one of the rule's own
        // gates, holds whenever the rule gets as far as its conditions, and
        // reports nothing: it is left out, and a rule left without conditions
        // holds once its gates are reached.
        const auto isRuleGate = [&](GateId id) {
            return id == plan.primary || std::find(required_.begin() + plan.requiredBegin,
                                                   required_.end(), id) != required_.end();
        };
        for (size_t i = 0; i < rule->conditions.size(); ++i) {
            if (rule->conditions[i].kind == ConditionKind::True) {
                continue;
            }
            PlannedCondition condition{&rule->conditions[i]};
            if (ruleGates.exact[i]) {
                const RuleGate& gate = *ruleGates.exact[i];
                condition.gate = internGate(gate);
                condition.mode = PlannedCondition::Mode::Decided;
                if (gate.kind == RuleGate::Kind::SingleValue) {
                    condition.mode = PlannedCondition::Mode::DecidedIfPresent;
                    singleConditions.push_back(conditions_.size());
                } else if (isRuleGate(condition.gate)) {
                    continue;
                }
            }
            conditions_.push_back(condition);
        }
        plan.conditionsEnd = static_cast<uint32_t>(conditions_.size());
        if (ruleGates.lasting) {
            plan.number = lastingRules_++;
        }
        byRule.emplace(rule, interned);
        return interned;
    };

    uint32_t groupKey = 0;
    for (const auto& [name, triggerGroups] : groups) {
        for (const TriggerGroup& group : triggerGroups) {
            Step step;
            step.groupKey = groupKey;
            const Interned trigger = intern(group.trigger);
            step.trigger = trigger.plan;
            step.firstOutcome = static_cast<uint32_t>(outcomes_.size());
            for (const TriggerOutcome& outcome : group.outcomes) {
                outcomes_.push_back(PlannedOutcome{intern(outcome.rule).plan, outcome.serviceLine});
            }
            step.outcomeCount = static_cast<uint32_t>(group.outcomes.size());
            const auto index = static_cast<uint32_t>(steps_.size());
            if (index / 64 >= alwaysSteps_.size()) {
                alwaysSteps_.push_back(0);
            }
            if (step.trigger.primary == kAlways) {
                OpenByOutcomes(step, index, trigger.mayReport);
            } else if (step.trigger.primary != kNever) {
                // A trigger whose gates test only single-value fields opens
                // for nearly every episode; for one that holds those fields
                // it is false without side effects unless a later gate is
                // reached too, so that gate opens the step, and the absence
                // of one of the fields does.
                if (trigger.ifPresent != kNoIfPresent) {
                    gates_[ifPresents[trigger.ifPresent].gate].steps.push_back(index);
                    openWhenLacking.emplace_back(index, trigger.ifPresent);
                } else {
                    gates_[step.trigger.primary].steps.push_back(index);
                }
            }
            steps_.push_back(step);
        }
        ++groupKey;
    }
    BuildIndex(codes, width);
    const size_t stepWords = alwaysSteps_.size();
    for (const auto& [index, ifPresent] : openWhenLacking) {
        for (const std::string& name : ifPresents[ifPresent].fields) {
            const size_t f = SingleFieldIndex(name);
            if (f >= 64) {
                // Its absence is not tracked: the step is taken for all.
                alwaysSteps_[index / 64] |= uint64_t{1} << (index % 64);
                continue;
            }
            if (stepsWhenLacking_.empty()) {
                stepsWhenLacking_.assign(std::min<size_t>(fields_.size(), 64) * stepWords, 0);
            }
            stepsWhenLacking_[f * stepWords + index / 64] |= uint64_t{1} << (index % 64);
            lackingOpens_ |= uint64_t{1} << f;
        }
    }
    const auto gateCount = static_cast<uint32_t>(gates_.size());
    outcomePrimaries_.reserve(outcomes_.size());
    for (const PlannedOutcome& outcome : outcomes_) {
        const GateId primary = outcome.rule.primary;
        outcomePrimaries_.push_back(primary == kAlways  ? gateCount
                                    : primary == kNever ? gateCount + 1
                                                        : primary);
    }
    for (const size_t index : singleConditions) {
        PlannedCondition& condition = conditions_[index];
        condition.field =
            static_cast<uint32_t>(SingleFieldIndex(gates_[condition.gate].rule.fields.front()));
        if (condition.field >= 64) {
            condition.mode = PlannedCondition::Mode::Evaluate;
        }
    }
}

size_t TriggerPlan::SingleFieldIndex(const std::string& name) const {
    const auto field = std::find_if(fields_.begin(), fields_.end(), [&](const IndexedField& f) {
        return f.single && f.name == name;
    });
    return static_cast<size_t>(field - fields_.begin());
}

void TriggerPlan::OpenByOutcomes(const Step& step, uint32_t index, bool triggerMayReport) {
    // A trigger that no gate decides and that reports nothing does something
    // only through an outcome that holds: the step is then opened by its
    // outcomes' primary gates rather than taken for every episode.
    bool everyEpisode = triggerMayReport;
    for (uint32_t o = step.firstOutcome; o < step.firstOutcome + step.outcomeCount; ++o) {
        everyEpisode = everyEpisode || outcomes_[o].rule.primary == kAlways;
    }
    if (everyEpisode) {
        alwaysSteps_[index / 64] |= uint64_t{1} << (index % 64);
        return;
    }
    for (uint32_t o = step.firstOutcome; o < step.firstOutcome + step.outcomeCount; ++o) {
        const GateId gate = outcomes_[o].rule.primary;
        if (gate != kNever && (gates_[gate].steps.empty() || gates_[gate].steps.back() != index)) {
            gates_[gate].steps.push_back(index);
        }
    }
}

void TriggerPlan::Renumber(const std::vector<GateId>& newId) {
    const auto renumber = [&newId](GateId& gate) {
        if (gate < kNever) {
            gate = newId[gate];
        }
    };
    std::vector<Gate> renumbered(gates_.size());
    for (GateId gate = 0; gate < gates_.size(); ++gate) {
        renumbered[newId[gate]] = std::move(gates_[gate]);
    }
    gates_ = std::move(renumbered);
    for (Step& step : steps_) {
        renumber(step.trigger.primary);
    }
    for (PlannedOutcome& outcome : outcomes_) {
        renumber(outcome.rule.primary);
    }
    std::for_each(required_.begin(), required_.end(), renumber);
    for (PlannedCondition& condition : conditions_) {
        renumber(condition.gate);
    }
}

void TriggerPlan::BuildIndex(const CodeDictionary& codes, GateRuns::Width width) {
    // One indexed field per name and kind of field the gates read.
    std::map<std::pair<std::string, bool>, size_t> fieldOf;
    std::vector<std::vector<GateId>> gatesOfField;
    for (GateId gate = 0; gate < gates_.size(); ++gate) {
        const RuleGate& rule = gates_[gate].rule;
        const bool single = rule.kind == RuleGate::Kind::SingleValue;
        for (const std::string& name : rule.fields) {
            const auto [it, added] = fieldOf.emplace(std::make_pair(name, single), fields_.size());
            if (added) {
                fields_.push_back(IndexedField{FieldName(name), single, {}, {}});
                gatesOfField.emplace_back();
            }
            gatesOfField[it->second].push_back(gate);
        }
    }

    // A code leads to the lists that hold it and each list to the gates that
    // test it: gates sharing a list share its codes. First the lists of each
    // field with their gates; the codes' runs of lists come field by field
    // once the gates are numbered (below).
    std::vector<Range> listGates;
    std::vector<GateRef> gateRefs;
    // The fields' lists, field after field: each one's code numbers and its
    // id (a run of fieldLists per field).
    std::vector<std::pair<std::span<const uint32_t>, uint32_t>> fieldLists;
    std::vector<Range> listsOfField;
    listsOfField.reserve(fields_.size());
    // Field by field, the lists (by id) that hold codes, each after the
    // number of its first code.
    std::vector<std::pair<uint32_t, uint32_t>> listOrder;
    for (size_t f = 0; f < fields_.size(); ++f) {
        std::vector<std::pair<const ValueList*, std::vector<GateId>>> byList;
        boost::unordered_flat_map<const ValueList*, size_t> listIndex;
        for (const GateId gate : gatesOfField[f]) {
            const ValueList* list = gates_[gate].rule.list;
            const auto [it, added] = listIndex.emplace(list, byList.size());
            if (added) {
                byList.emplace_back(list, std::vector<GateId>());
            }
            byList[it->second].second.push_back(gate);
        }
        const auto firstList = static_cast<uint32_t>(fieldLists.size());
        for (const auto& [list, gates] : byList) {
            // The gates of this list on this field, as one run of gateRefs.
            const auto id = static_cast<uint32_t>(listGates.size());
            const auto first = static_cast<uint32_t>(gateRefs.size());
            for (const GateId gate : gates) {
                const RuleGate& rule = gates_[gate].rule;
                gateRefs.push_back(GateRef{gate, rule.firstPosition, rule.lastPosition});
            }
            listGates.push_back(Range{first, static_cast<uint32_t>(gateRefs.size())});
            fieldLists.emplace_back(codes.NumbersOf(list), id);
        }
        listsOfField.push_back(Range{firstList, static_cast<uint32_t>(fieldLists.size())});
        // The field's lists go in the order of the numbers of their first
        // codes: the dictionary numbers codes as lists come, so lists of
        // the same codes tend to come together.
        const size_t ordered = listOrder.size();
        for (uint32_t l = firstList; l < fieldLists.size(); ++l) {
            const auto& [numbers, id] = fieldLists[l];
            if (!numbers.empty()) {
                listOrder.emplace_back(numbers.front(), id);
            }
        }
        std::sort(listOrder.begin() + static_cast<std::ptrdiff_t>(ordered), listOrder.end());
    }
    // The gates numbered anew, so that those of one list, and of lists that
    // hold the same codes, are next to one another: list by list in that
    // order, then the gates of no list. A run's gates then mostly share
    // chunks of the reach.
    std::vector<GateId> newId(gates_.size(), kNever);
    GateId numbered = 0;
    for (const auto& [number, list] : listOrder) {
        for (uint32_t g = listGates[list].begin; g < listGates[list].end; ++g) {
            GateId& id = newId[gateRefs[g].gate];
            if (id == kNever) {
                id = numbered++;
            }
        }
    }
    for (GateId& id : newId) {
        if (id == kNever) {
            id = numbered++;
        }
    }
    Renumber(newId);
    for (GateRef& ref : gateRefs) {
        ref.gate = newId[ref.gate];
    }
    for (size_t f = 0; f < fields_.size(); ++f) {
        if (fields_[f].single) {
            for (const GateId gate : gatesOfField[f]) {
                fields_[f].whenAbsent.push_back(newId[gate]);
            }
        }
    }
    for (Gate& gate : gates_) {
        const auto begin = static_cast<uint32_t>(stepRefs_.size());
        stepRefs_.insert(stepRefs_.end(), gate.steps.begin(), gate.steps.end());
        gateSteps_.push_back(Range{begin, static_cast<uint32_t>(stepRefs_.size())});
        const size_t gateId = gateSteps_.size() - 1;
        if (gateId / 64 >= openingGates_.size()) {
            openingGates_.push_back(0);
        }
        if (!gate.steps.empty()) {
            openingGates_[gateId / 64] |= uint64_t{1} << (gateId % 64);
        }
        std::vector<uint32_t>().swap(gate.steps);
    }
    // Position classes: a class starts at 1 and wherever a gate starts or
    // stops counting.
    positionStarts_ = {1};
    for (const GateRef& ref : gateRefs) {
        positionStarts_.push_back(std::max<int64_t>(ref.first, 1));
        if (ref.last < INT32_MAX) {
            positionStarts_.push_back(std::max<int64_t>(int64_t{ref.last} + 1, 1));
        }
    }
    std::sort(positionStarts_.begin(), positionStarts_.end());
    positionStarts_.erase(std::unique(positionStarts_.begin(), positionStarts_.end()),
                          positionStarts_.end());
    if (positionStarts_.size() > kPositionClasses) {
        positionStarts_.resize(kPositionClasses);
        lastClassChecked_ = true;
        gatePositions_.reserve(gates_.size());
        for (const Gate& gate : gates_) {
            gatePositions_.emplace_back(gate.rule.firstPosition, gate.rule.lastPosition);
        }
    }
    const auto classes = static_cast<uint32_t>(positionStarts_.size());
    // The class of each small position, worked out once (there is no
    // position 0).
    constexpr int64_t kDirectPositions = 128;
    classOfPosition_.assign(1, 0);
    for (int64_t position = 1; position < kDirectPositions; ++position) {
        classOfPosition_.push_back(ClassOf(position));
    }
    // Per gate of a list, the position classes that count it, as bits (a
    // checked last class holds every gate that counts any of its positions).
    std::vector<uint32_t> classesOfRef(gateRefs.size(), 0);
    for (size_t g = 0; g < gateRefs.size(); ++g) {
        const GateRef& ref = gateRefs[g];
        for (uint32_t c = 0; c < classes; ++c) {
            const int64_t position = positionStarts_[c];
            const bool checked = lastClassChecked_ && c + 1 == classes;
            if (checked ? ref.last >= position && ref.first <= ref.last
                        : position >= ref.first && position <= ref.last) {
                classesOfRef[g] |= uint32_t{1} << c;
            }
        }
    }
    // Each list's gates by the position classes that count them, in the
    // list's order; then the runs from the lists, once for every code that
    // the same lists hold.
    codeGates_ = GateRuns(static_cast<uint32_t>(gates_.size()), classes, width);
    std::vector<uint32_t> classStarts;
    std::vector<uint32_t> classGates;
    for (const Range gates : listGates) {
        classStarts.clear();
        classGates.clear();
        for (uint32_t c = 0; c < classes; ++c) {
            classStarts.push_back(static_cast<uint32_t>(classGates.size()));
            for (uint32_t g = gates.begin; g < gates.end; ++g) {
                if ((classesOfRef[g] >> c) & 1u) {
                    classGates.push_back(gateRefs[g].gate);
                }
            }
        }
        classStarts.push_back(static_cast<uint32_t>(classGates.size()));
        codeGates_.AddList(classStarts, classGates);
    }
    // Field by field, each code's run of lists (codeLists), laid out by
    // counting, without sorting or hashing; then each code's run of lists
    // becomes the run of their gates, in the field's table. The scratch is
    // made once and kept for the next field: a field's lists are its own,
    // so no run of one field is the run of another.
    struct HeldCode {
        uint32_t code;
        Range lists;
    };
    std::vector<HeldCode> held;
    std::vector<uint32_t> codeLists;
    // By code number, for the field at hand: its count of lists, then where
    // its next list goes; back to zero for the next field. Beside it, a bit
    // per code the field holds, so that the field's codes are found in
    // order without sweeping every code of the dictionary.
    const uint32_t count = codes.size();
    std::vector<uint32_t> counts(count, 0);
    std::vector<uint64_t> holds((count + 63) / 64, 0);
    boost::unordered_flat_map<ListRun, uint32_t, ListRunHash> gatesOfLists;
    for (size_t f = 0; f < fields_.size(); ++f) {
        const auto lists =
            std::span(fieldLists)
                .subspan(listsOfField[f].begin, listsOfField[f].end - listsOfField[f].begin);
        // Lists per code, then each code's run at the running total, then
        // the lists into the runs: two sweeps over the lists' numbers, which
        // are read in place rather than copied out as (code, list) pairs.
        for (const auto& [numbers, id] : lists) {
            for (const uint32_t number : numbers) {
                ++counts[number];
                holds[number / 64] |= uint64_t{1} << (number % 64);
            }
        }
        held.clear();
        uint32_t next = 0;
        for (size_t w = 0; w < holds.size(); ++w) {
            for (uint64_t bits = holds[w]; bits != 0; bits &= bits - 1) {
                const auto code = static_cast<uint32_t>(w * 64 + std::countr_zero(bits));
                held.push_back(HeldCode{code, Range{next, next + counts[code]}});
                counts[code] = next;
                next = held.back().lists.end;
            }
            holds[w] = 0;
        }
        if (codeLists.size() < next) {
            codeLists.resize(next);
        }
        for (const auto& [numbers, id] : lists) {
            for (const uint32_t number : numbers) {
                codeLists[counts[number]++] = id;
            }
        }
        for (const HeldCode& code : held) {
            counts[code.code] = 0;
        }
        // Codes numbered one after another mostly came from the same lists,
        // so a run of lists equal to the previous code's (told by its hash
        // first) takes that code's gates without a look-up in the table of
        // runs.
        gatesOfLists.clear();
        ListRun lastLists(nullptr, 0);
        uint32_t lastRun = UINT32_MAX;
        const auto gatesOf = [&](Range lists) {
            const ListRun run(codeLists.data() + lists.begin, lists.end - lists.begin);
            if (lastRun != UINT32_MAX && run == lastLists) {
                return lastRun;
            }
            const auto [it, added] = gatesOfLists.try_emplace(run);
            if (added) {
                it->second = codeGates_.AddRun(std::span<const uint32_t>(run.lists, run.size));
            }
            lastLists = run;
            lastRun = it->second;
            return lastRun;
        };
        // Each field's own table: a probe reads only the codes of that
        // field, and the tables of the fields that hold few codes stay in
        // the cache.
        CodeTable<uint32_t>& table = fields_[f].codes;
        table.Reserve(held.size());
        table.AddAll(
            held.size(), [&](size_t i) { return codes.Code(held[i].code); },
            [&](uint32_t& run, size_t i) { run = gatesOf(held[i].lists); });
    }
    codeGates_.Finish();
}

void TriggerPlan::Find(const FieldRecord& episode, Reach& reach) const {
    // Two bits past the gates: one that is always reached, one never.
    reach.reached_.assign((gates_.size() + 2 + 63) / 64, 0);
    reach.reached_[gates_.size() / 64] |= uint64_t{1} << (gates_.size() % 64);
    reach.steps_ = alwaysSteps_;
    reach.absent_ = 0;
    reach.known_.assign((lastingRules_ + 63) / 64, 0);
    reach.holds_.assign((lastingRules_ + 63) / 64, 0);

    // First the values to probe, each one's slot fetched at once; then the
    // probes, whose cache misses have overlapped; then the gates of the codes
    // found.
    struct Probe {
        const IndexedField* field;
        std::string_view code;
        int64_t position;  // 1-based
    };
    boost::container::small_vector<Probe, 64> probes;
    // A probe's members (and below, a hit's) are stored one by one into the
    // vector's element: a temporary built on the stack would be copied out
    // with wide loads of what narrower stores have just written, which stall.
    const auto addProbe = [&probes](const IndexedField* field, std::string_view code,
                                    int64_t position) {
        Probe& probe = probes.emplace_back();
        probe.field = field;
        probe.code = code;
        probe.position = position;
    };
    for (size_t f = 0; f < fields_.size(); ++f) {
        const IndexedField& field = fields_[f];
        if (field.single) {
            const std::string* value = episode.FindValue(field.name);
            if (value == nullptr) {
                if (f < 64) {
                    reach.absent_ |= uint64_t{1} << f;
                }
                for (const GateId gate : field.whenAbsent) {
                    reach.reached_[gate / 64] |= uint64_t{1} << (gate % 64);
                }
            } else {
                field.codes.Prefetch(*value);
                addProbe(&field, *value, 1);
            }
        } else if (const std::vector<std::string>* values = episode.FindList(field.name)) {
            int64_t position = 0;
            for (const std::string& code : *values) {
                field.codes.Prefetch(code);
                addProbe(&field, code, ++position);
            }
        }
    }
    struct Hit {
        uint32_t run;  // into codeGates_
        uint32_t positionClass;
        int64_t position;
    };
    boost::container::small_vector<Hit, 64> hits;
    for (const Probe& probe : probes) {
        if (const uint32_t* run = probe.field->codes.Find(probe.code)) {
            codeGates_.Prefetch(*run);
            Hit& hit = hits.emplace_back();
            hit.run = *run;
            hit.positionClass = ClassOf(probe.position);
            hit.position = probe.position;
        }
    }
    // A value at a position opens the gates of its lists that count it: the
    // bits first, then the steps of the gates reached, then those that the
    // lack of a field opens.
    const uint32_t checkedClass =
        lastClassChecked_ ? static_cast<uint32_t>(positionStarts_.size() - 1) : UINT32_MAX;
    for (const Hit& hit : hits) {
        if (hit.positionClass == checkedClass) {
            codeGates_.ForEach(hit.run, hit.positionClass, [&](uint32_t gate) {
                const auto [first, last] = gatePositions_[gate];
                const uint64_t counts = static_cast<uint64_t>(hit.position >= first) &
                                        static_cast<uint64_t>(hit.position <= last);
                reach.reached_[gate / 64] |= counts << (gate % 64);
            });
        } else {
            codeGates_.Mark(hit.run, hit.positionClass, reach.reached_.data());
        }
    }
    for (size_t w = 0; w < openingGates_.size(); ++w) {
        for (uint64_t bits = reach.reached_[w] & openingGates_[w]; bits != 0; bits &= bits - 1) {
            const size_t gate = w * 64 + static_cast<size_t>(__builtin_ctzll(bits));
            const Range steps = gateSteps_[gate];
            for (uint32_t i = steps.begin; i < steps.end; ++i) {
                const uint32_t step = stepRefs_[i];
                reach.steps_[step / 64] |= uint64_t{1} << (step % 64);
            }
        }
    }
    const size_t stepWords = reach.steps_.size();
    for (uint64_t lacking = reach.absent_ & lackingOpens_; lacking != 0; lacking &= lacking - 1) {
        const uint64_t* open =
            stepsWhenLacking_.data() + static_cast<size_t>(__builtin_ctzll(lacking)) * stepWords;
        for (size_t w = 0; w < stepWords; ++w) {
            reach.steps_[w] |= open[w];
        }
    }
}

}  // namespace korvel
