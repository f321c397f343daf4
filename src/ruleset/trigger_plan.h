#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "base/field_name.h"
#include "base/field_record.h"
#include "refdata/code_dictionary.h"
#include "refdata/code_lists.h"
#include "refdata/code_table.h"
#include "refdata/trigger_group.h"
#include "ruleset/gate_runs.h"
#include "ruleset/rule_gate.h"

namespace korvel {

// The trigger groups of one scope in the order the service-line rules walk
// them (group keys in byte order, groups in stored order), with an index from
// codes to the gates of their rules. For an episode the plan names the
// triggers and outcomes worth evaluating (every other one is false for it
// without side effects, because one of its gates needs a code the episode
// lacks) and settles the conditions its gates decide. Built once from the
// store and read-only afterwards; the store must outlive it.
class TriggerPlan {
  public:
    // A gate id, or one of the two fixed answers.
    using GateId = uint32_t;
    static constexpr GateId kAlways = UINT32_MAX;
    static constexpr GateId kNever = UINT32_MAX - 1;

    // What the plan knows of one rule: the gates the episode must reach for
    // it to hold (the primary one, the most selective, carries the steps;
    // the others are a run of required_), and its conditions, each with the
    // gate that decides it where one does (a run of conditions_), but for
    // those of kind True and those decided by one of the rule's own gates:
    // they hold whenever the rule gets as far as its conditions.
    struct RulePlan {
        GateId primary = kAlways;
        uint32_t requiredBegin = 0;
        uint32_t requiredEnd = 0;
        uint32_t conditionsBegin = 0;
        uint32_t conditionsEnd = 0;
        // The rule's number, for rules whose answer lasts for the episode
        // (see RuleGates::lasting); kNoNumber for the others.
        uint32_t number = kNoNumber;
    };
    static constexpr uint32_t kNoNumber = UINT32_MAX;

    // One condition of a rule, and how it is settled for an episode.
    struct PlannedCondition {
        enum class Mode : uint8_t {
            Evaluate,  // by the evaluator
            Decided,   // by whether the episode reaches the gate
            // by the gate when the episode holds the single-value field
            // `field` (an index of the plan's fields), else by the evaluator
            DecidedIfPresent,
        };
        const Condition* condition = nullptr;
        GateId gate = kAlways;
        Mode mode = Mode::Evaluate;
        uint32_t field = 0;
    };

    // One trigger group at its place in the walk: all the walk reads of it.
    struct Step {
        uint32_t groupKey = 0;  // the ordinal of its group key
        RulePlan trigger;
        uint32_t firstOutcome = 0;  // into outcomes_, one per outcome
        uint32_t outcomeCount = 0;
    };

    // One outcome of a trigger group: its rule, and the service line it
    // selects, copied beside the rule so that the walk reads neither from the
    // store's group.
    struct PlannedOutcome {
        RulePlan rule;
        std::string serviceLine;
    };

    using Bits = boost::container::small_vector<uint64_t, 128>;

    // The gates one episode reaches, and the steps worth taking for it. Lives
    // on the caller's stack, for one episode.
    class Reach {
      public:
        bool Has(GateId gate) const {
            if (gate >= kNever) {
                return gate == kAlways;
            }
            return (reached_[gate / 64] >> (gate % 64)) & 1u;
        }
        // Whether the episode reaches every gate of the rule.
        bool HasAll(const TriggerPlan& plan, const RulePlan& rule) const {
            if (!Has(rule.primary)) {
                return false;
            }
            for (uint32_t i = rule.requiredBegin; i < rule.requiredEnd; ++i) {
                if (!Has(plan.required_[i])) {
                    return false;
                }
            }
            return true;
        }
        // Whether the condition holds, when the reach settles it.
        std::optional<bool> Settle(const PlannedCondition& condition) const {
            switch (condition.mode) {
                case PlannedCondition::Mode::Decided:
                    return Has(condition.gate);
                case PlannedCondition::Mode::DecidedIfPresent:
                    if (((absent_ >> condition.field) & 1u) == 0) {
                        return Has(condition.gate);
                    }
                    break;
                case PlannedCondition::Mode::Evaluate:
                    break;
            }
            return std::nullopt;
        }
        // The answer of a lasting rule, once it has been worked out for the
        // episode without reporting anything.
        std::optional<bool> Remembered(const RulePlan& rule) const {
            if (rule.number == kNoNumber ||
                ((known_[rule.number / 64] >> (rule.number % 64)) & 1u) == 0) {
                return std::nullopt;
            }
            return ((holds_[rule.number / 64] >> (rule.number % 64)) & 1u) != 0;
        }
        void Remember(const RulePlan& rule, bool holds) {
            if (rule.number != kNoNumber) {
                known_[rule.number / 64] |= uint64_t{1} << (rule.number % 64);
                if (holds) {
                    holds_[rule.number / 64] |= uint64_t{1} << (rule.number % 64);
                }
            }
        }
        // Calls visit(outcome index) for each of the step's outcomes whose
        // primary gate the episode reaches, in order, until visit returns true.
        template <typename Visit>
        void ForEachOutcome(const TriggerPlan& plan, const Step& step, Visit&& visit) const {
            const uint32_t* primary = plan.outcomePrimaries_.data() + step.firstOutcome;
            for (uint32_t i = 0; i < step.outcomeCount; ++i) {
                const uint32_t bit = primary[i];
                if (((reached_[bit / 64] >> (bit % 64)) & 1u) != 0 &&
                    visit(step.firstOutcome + i)) {
                    return;
                }
            }
        }
        friend bool operator==(const Reach&, const Reach&) = default;

        // Calls visit(step index) for each step worth taking, in walk order.
        template <typename Visit>
        void ForEachStep(Visit&& visit) const {
            // The walk does not change the steps: read where they are once.
            const uint64_t* words = steps_.data();
            const size_t count = steps_.size();
            for (size_t w = 0; w < count; ++w) {
                for (uint64_t bits = words[w]; bits != 0; bits &= bits - 1) {
                    visit(
                        static_cast<uint32_t>(w * 64 + static_cast<size_t>(__builtin_ctzll(bits))));
                }
            }
        }

      private:
        friend class TriggerPlan;
        Bits reached_;
        Bits steps_;
        // The single-value fields the episode lacks, by index (the first 64).
        uint64_t absent_ = 0;
        // Per lasting rule: answered yet, and the answer.
        Bits known_;
        Bits holds_;
    };

    TriggerPlan() = default;
    // codes: the dictionary of the lists the rules of the groups test;
    // width: how the runs of gates are stored (the narrowest that fits
    // unless a test asks for the wide layout).
    TriggerPlan(const GroupKeyMap& groups, const CodeDictionary& codes,
                GateRuns::Width width = GateRuns::Width::Narrowest);

    // Works out what the episode reaches, from its fields as they are now.
    void Find(const FieldRecord& episode, Reach& reach) const;

    const Step& StepAt(uint32_t index) const { return steps_[index]; }
    // Asks for the step's record ahead of its use.
    void PrefetchStep(uint32_t index) const { __builtin_prefetch(steps_.data() + index); }
    // Asks for what trying the step's outcomes reads first: their primary
    // gates and the first records.
    void PrefetchOutcomes(const Step& step) const {
        __builtin_prefetch(outcomePrimaries_.data() + step.firstOutcome);
        __builtin_prefetch(outcomes_.data() + step.firstOutcome);
    }
    const PlannedOutcome& Outcome(uint32_t index) const { return outcomes_[index]; }
    const PlannedCondition* ConditionsBegin(const RulePlan& rule) const {
        return conditions_.data() + rule.conditionsBegin;
    }
    const PlannedCondition* ConditionsEnd(const RulePlan& rule) const {
        return conditions_.data() + rule.conditionsEnd;
    }

  private:
    // A run of one of the plan's arrays.
    struct Range {
        uint32_t begin = 0;
        uint32_t end = 0;
    };
    // One field that gates read: the list field of that name, or the
    // single-value field, with the gates that each of its codes can open
    // (a run of codeGates_).
    struct IndexedField {
        FieldName name;
        bool single = false;
        std::vector<GateId> whenAbsent;  // single-value gates reached by lacking the field
        CodeTable<uint32_t> codes;       // code -> its run of codeGates_
    };

    struct Gate {
        RuleGate rule;
        // The steps whose trigger has this gate, while the plan is built;
        // BuildIndex moves them into stepRefs_.
        std::vector<uint32_t> steps;
    };

    // A gate that a code opens, with the positions the gate counts.
    struct GateRef {
        GateId gate = 0;
        int32_t first = 1;
        int32_t last = INT32_MAX;
    };

    void BuildIndex(const CodeDictionary& codes, GateRuns::Width width);
    // Gives each gate newId[its id], in the gates and everywhere they are named.
    void Renumber(const std::vector<GateId>& newId);
    // The index in fields_ of the single-value field of that name, or
    // fields_.size() when no gate reads it.
    size_t SingleFieldIndex(const std::string& name) const;
    // Lays out when a step whose trigger has no gate is taken.
    void OpenByOutcomes(const Step& step, uint32_t index, bool triggerMayReport);

    std::vector<Step> steps_;
    std::vector<PlannedOutcome> outcomes_;
    // Per outcome, the reach bit of its primary gate: the gate's own, or one
    // past the gates, which every episode reaches (kAlways), or two past,
    // which none does (kNever). The walk tests them side by side without
    // reading the outcomes themselves.
    std::vector<uint32_t> outcomePrimaries_;
    uint32_t lastingRules_ = 0;
    std::vector<GateId> required_;
    std::vector<PlannedCondition> conditions_;
    std::vector<Gate> gates_;
    // Per gate, its steps as a run of stepRefs_ (filled once the walk is laid out).
    std::vector<Range> gateSteps_;
    std::vector<uint32_t> stepRefs_;
    Bits openingGates_;  // the gates that open steps, as bits
    Bits alwaysSteps_;   // the steps taken for every episode, as bits
    // Per single-value field (by index, the first 64), the steps that its
    // absence opens, one word per 64 steps each; lackingOpens_ marks the
    // fields with any.
    std::vector<uint64_t> stepsWhenLacking_;
    uint64_t lackingOpens_ = 0;
    std::vector<IndexedField> fields_;
    // The class of a value's position: positions of one class are counted by
    // the same gates. The classes start at positionStarts_ (the first at 1);
    // classOfPosition_ holds the class of each position below its size, and
    // larger ones are looked up.
    uint32_t ClassOf(int64_t position) const {
        if (position < static_cast<int64_t>(classOfPosition_.size())) {
            return classOfPosition_[static_cast<size_t>(position)];
        }
        return static_cast<uint32_t>(
            std::upper_bound(positionStarts_.begin(), positionStarts_.end(), position) -
            positionStarts_.begin() - 1);
    }
    std::vector<int64_t> positionStarts_;
    std::vector<uint32_t> classOfPosition_;
    // Rules of many different positions would multiply the runs: past
    // kPositionClasses classes, the last class takes every later position
    // and its gates are asked about the position after all (gatePositions_,
    // the positions each gate counts).
    static constexpr size_t kPositionClasses = 8;
    bool lastClassChecked_ = false;
    std::vector<std::pair<int32_t, int32_t>> gatePositions_;
    // Per field, code -> the gates of all the lists that hold it, one run per
    // code and field, so that a value's gates are read in one sweep rather
    // than list by list; codes held by the same lists share a run. A run
    // holds for each position class the gates that count a value at a
    // position of that class (see GateRuns).
    GateRuns codeGates_;
};

}  // namespace korvel
