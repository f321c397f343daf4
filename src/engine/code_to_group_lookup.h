#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/field_record.h"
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

  private:
    // Empty text, or a code of "Approach" or "Site": a qualifier that follows
    // a main code in a list field.
    bool IsSupplementary(const std::string& code) const;

    static bool AnyInRange(const std::vector<std::string>& values, const Condition& condition);
    static bool DataItemInList(EpisodeRecord& episode, const Condition& condition);
    bool NestedDataItemInList(const EpisodeRecord& episode, const Condition& condition) const;
    static bool DgvpInList(EpisodeRecord& episode, const Condition& condition);
    bool NestedDgvpInList(EpisodeRecord& episode, const Condition& condition) const;
    static bool SumListValues(const EpisodeRecord& episode, const Condition& condition);
    static bool SumDistinctValues(const EpisodeRecord& episode, const Condition& condition);
    // The list field a trigger-relative kind walks, when the gate fields name
    // it and give a usable position; firstAfter is the index after the trigger.
    static const std::vector<std::string>* TriggerList(const EpisodeRecord& episode,
                                                       const Condition& condition,
                                                       size_t& firstAfter);
    bool RelDataItemInList(const EpisodeRecord& episode, const Condition& condition) const;
    static bool AllDataItemInList(EpisodeRecord& episode, const Condition& condition);
    static bool NextDataItemInList(const EpisodeRecord& episode, const Condition& condition);
    static void AddMissingFieldError(EpisodeRecord& episode, std::string_view message,
                                     const std::string& dataItem);

    const ValueList* approach_ = nullptr;
    const ValueList* site_ = nullptr;
};

}  // namespace korvel
