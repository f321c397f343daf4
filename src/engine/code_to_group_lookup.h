#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/field_record.h"
#include "engine/grouping_observer.h"
#include "refdata/reference_data.h"

namespace korvel {

// The rule evaluator: does a rule of RuleDefs hold for an episode?
class CodeToGroupLookup {
  public:
    // Back to the not-initialised state: holds no lists.
    void Reset();
    // Takes the supplementary lists "Approach" and "Site"; false if either is
    // missing, leaving it holding none.
    bool Init(const ReferenceData& store);
    // True when every condition of the rule holds (false for no rule, and for
    // any rule while not initialised). May append free-text errors to the
    // episode for fields it lacks.
    bool Evaluate(EpisodeRecord& episode, const Rule* rule) const;
    // Whether it is initialised; until then no rule holds.
    bool Ready() const { return approach_ != nullptr; }
    // One condition of a rule, with the side effects Evaluate would have.
    bool EvaluateCondition(EpisodeRecord& episode, const Condition& condition) const;
    // Evaluate, telling the observer what each condition evaluated read and
    // what decided it. The same result and the same errors.
    bool Evaluate(EpisodeRecord& episode, const Rule* rule, GroupingObserver& observer) const;

  private:
    // Each kind is written once and told of a witness, which hears what it
    // reads and what decides it; the plain evaluation's witness does nothing
    // and compiles away.
    template <typename Witness>
    bool EvaluateConditionWith(EpisodeRecord& episode, const Condition& condition,
                               Witness& witness) const;
    // Empty text, or a code of "Approach" or "Site": a qualifier that follows
    // a main code in a list field.
    bool IsSupplementary(const std::string& code) const;

    template <typename Witness>
    static bool AnyInRange(const std::string& field, const std::vector<std::string>& values,
                           const Condition& condition, Witness& witness);
    template <typename Witness>
    static bool DataItemInList(EpisodeRecord& episode, const Condition& condition,
                               Witness& witness);
    template <typename Witness>
    bool NestedDataItemInList(const EpisodeRecord& episode, const Condition& condition,
                              Witness& witness) const;
    template <typename Witness>
    static bool DgvpInList(EpisodeRecord& episode, const Condition& condition, Witness& witness);
    template <typename Witness>
    bool NestedDgvpInList(EpisodeRecord& episode, const Condition& condition,
                          Witness& witness) const;
    template <typename Witness>
    static bool SumListValues(const EpisodeRecord& episode, const Condition& condition,
                              Witness& witness);
    template <typename Witness>
    static bool SumDistinctValues(const EpisodeRecord& episode, const Condition& condition,
                                  Witness& witness);
    // The list field a trigger-relative kind walks, when the gate fields name
    // it and give a usable position; firstAfter is the index after the trigger.
    template <typename Witness>
    static const std::vector<std::string>* TriggerList(const EpisodeRecord& episode,
                                                       const Condition& condition,
                                                       size_t& firstAfter, Witness& witness);
    template <typename Witness>
    bool RelDataItemInList(const EpisodeRecord& episode, const Condition& condition,
                           Witness& witness) const;
    template <typename Witness>
    static bool AllDataItemInList(EpisodeRecord& episode, const Condition& condition,
                                  Witness& witness);
    template <typename Witness>
    static bool NextDataItemInList(const EpisodeRecord& episode, const Condition& condition,
                                   Witness& witness);
    static void AddMissingFieldError(EpisodeRecord& episode, std::string_view message,
                                     const std::string& dataItem);

    const ValueList* approach_ = nullptr;
    const ValueList* site_ = nullptr;
};

}  // namespace korvel
