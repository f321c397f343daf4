#pragma once

#include "plugin/field_record.h"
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
    // True when every condition of the rule holds (false for no rule). May
    // append free-text errors to the episode for fields it lacks.
    bool Evaluate(EpisodeRecord& episode, const Rule* rule) const;

private:
    const ValueList* approach_ = nullptr;
    const ValueList* site_ = nullptr;
};

}  // namespace korvel
