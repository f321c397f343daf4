#pragma once

#include <memory>
#include <string>

#include "base/field_record.h"
#include "engine/code_to_group_lookup.h"
#include "engine/grouping_observer.h"
#include "refdata/reference_data.h"
#include "ruleset/trigger_plan.h"

namespace korvel {

// Assigns service lines to an episode from the trigger table of one scope.
class ServiceLineRules {
  public:
    void Reset();
    // Binds the evaluator and the group keys of the scope's variant "Default",
    // and plans their evaluation; false when the scope or variant is missing.
    bool Init(const CodeToGroupLookup& lookup, const ReferenceData& store,
              const std::string& scope);
    // Appends at most one service line per group key to "ServiceLine"; true
    // when that list is non-empty afterwards. False, touching nothing, when
    // not initialised. Evaluates only the triggers and outcomes that the plan
    // says the episode can reach.
    bool Apply(EpisodeRecord& episode) const;
    // The same result and the same errors by evaluating every trigger of
    // every group key in turn: the reference that the plan must match. An
    // observer hears each rule and condition as they are evaluated.
    bool ApplyEveryTrigger(EpisodeRecord& episode, GroupingObserver* observer = nullptr) const;

  private:
    // Whether the rule, whose gates the episode reaches and whose answer is
    // not yet remembered, holds for it: its conditions in order, those that
    // the reach decides decided by it, the rest evaluated.
    bool Holds(EpisodeRecord& episode, const TriggerPlan& plan, const TriggerPlan::RulePlan& rule,
               TriggerPlan::Reach& reach) const;

    const CodeToGroupLookup* lookup_ = nullptr;
    const GroupKeyMap* groups_ = nullptr;
    std::unique_ptr<const TriggerPlan> plan_;
};

}  // namespace korvel
