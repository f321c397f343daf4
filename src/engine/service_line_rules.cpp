#include "engine/service_line_rules.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/container/small_vector.hpp>

namespace korvel {

namespace {

constexpr std::string_view kServiceLine = "ServiceLine";

}  // namespace

void ServiceLineRules::Reset() {
    lookup_ = nullptr;
    groups_ = nullptr;
    plan_.reset();
}

bool ServiceLineRules::Init(const CodeToGroupLookup& lookup, const ReferenceData& store,
                            const std::string& scope) {
    Reset();
    const GroupKeyMap* groups = store.FindGroupKeys(scope, "Default");
    if (groups == nullptr) {
        return false;
    }
    plan_ = std::make_unique<const TriggerPlan>(*groups, store.listCodes());
    lookup_ = &lookup;
    groups_ = groups;
    return true;
}

bool ServiceLineRules::Holds(EpisodeRecord& episode, const TriggerPlan& plan,
                             const TriggerPlan::RulePlan& rule, TriggerPlan::Reach& reach) const {
    const size_t errors = episode.errors.size();
    // The conditions in order, as the evaluator runs them; those that a gate
    // decides are free of side effects, so the gate answers for them.
    bool holds = true;
    for (auto it = plan.ConditionsBegin(rule); holds && it != plan.ConditionsEnd(rule); ++it) {
        const std::optional<bool> settled = reach.Settle(*it);
        holds = settled ? *settled : lookup_->EvaluateCondition(episode, *it->condition);
    }
    if (episode.errors.size() == errors) {
        reach.Remember(rule, holds);
    }
    return holds;
}

bool ServiceLineRules::Apply(EpisodeRecord& episode) const {
    if (groups_ == nullptr) {
        return false;
    }
    // Until the evaluator is initialised no rule holds.
    if (!lookup_->Ready()) {
        return !episode.List(kServiceLine).empty();
    }
    // Only "ServiceLine" changes while the rules run, and no gate reads it,
    // so what the episode reaches can be worked out once, up front.
    TriggerPlan::Reach reach;
    plan_->Find(episode, reach);
    const TriggerPlan& plan = *plan_;
    // Most rules tried fail on a gate the episode does not reach, many hold
    // once their gates are reached (the plan keeps no condition for them),
    // and trigger rows share their rules: a lasting rule answered once
    // without reporting anything answers the same again, and reports nothing
    // again. These are settled here, inline; the rest is evaluated.
    const auto holds = [&](const TriggerPlan::RulePlan& rule) {
        if (!reach.HasAll(plan, rule)) {
            return false;
        }
        if (plan.ConditionsBegin(rule) == plan.ConditionsEnd(rule)) {
            return true;
        }
        if (const std::optional<bool> remembered = reach.Remembered(rule)) {
            return *remembered;
        }
        return Holds(episode, plan, rule, reach);
    };
    // Rules may test "ServiceLine", and an empty list is not a missing one:
    // the list is looked up when the first line is added, and stays where it
    // is while the evaluator reads the record (it adds no fields).
    std::vector<std::string>* lines = nullptr;
    // The steps are scattered over the plan: their records are asked for at
    // once, so that their fetches overlap, before the walk reads them.
    boost::container::small_vector<uint32_t, 64> taken;
    reach.ForEachStep([&](uint32_t index) {
        plan.PrefetchStep(index);
        taken.push_back(index);
    });
    uint32_t settledKey = UINT32_MAX;
    for (const uint32_t index : taken) {
        const TriggerPlan::Step& step = plan.StepAt(index);
        plan.PrefetchOutcomes(step);
        // A group key yields at most one service line: the first found.
        if (step.groupKey == settledKey || !holds(step.trigger)) {
            continue;
        }
        // Outcomes whose primary gate is not reached are false without side
        // effects: only the others are tried, in order.
        reach.ForEachOutcome(plan, step, [&](uint32_t o) {
            const TriggerPlan::PlannedOutcome& outcome = plan.Outcome(o);
            if (!holds(outcome.rule)) {
                return false;
            }
            if (lines == nullptr) {
                lines = &episode.List(kServiceLine);
            }
            lines->push_back(outcome.serviceLine);
            settledKey = step.groupKey;
            return true;
        });
    }
    if (lines == nullptr) {
        lines = &episode.List(kServiceLine);
    }
    return !lines->empty();
}

bool ServiceLineRules::ApplyEveryTrigger(EpisodeRecord& episode, GroupingObserver* observer) const {
    if (groups_ == nullptr) {
        return false;
    }
    const auto holds = [&](RuleRole role, const TriggerGroup& group,
                           const TriggerOutcome* outcome) {
        const Rule* rule = outcome == nullptr ? group.trigger : outcome->rule;
        if (observer == nullptr) {
            return lookup_->Evaluate(episode, rule);
        }
        observer->RuleStarted(role, group, outcome);
        const bool held = lookup_->Evaluate(episode, rule, *observer);
        observer->RuleDecided(held);
        return held;
    };
    for (const auto& [groupKey, triggerGroups] : *groups_) {
        if (observer != nullptr) {
            observer->GroupKeyStarted(groupKey);
        }
        const TriggerGroup* selectedGroup = nullptr;
        const TriggerOutcome* selected = nullptr;
        for (const TriggerGroup& group : triggerGroups) {
            if (!holds(RuleRole::Trigger, group, nullptr)) {
                continue;
            }
            for (const TriggerOutcome& outcome : group.outcomes) {
                if (holds(RuleRole::Outcome, group, &outcome)) {
                    selectedGroup = &group;
                    selected = &outcome;
                    break;
                }
            }
            if (selected != nullptr) {
                break;
            }
        }
        if (selected != nullptr) {
            episode.List(kServiceLine).push_back(selected->serviceLine);
            if (observer != nullptr) {
                observer->ServiceLineSelected(groupKey, *selectedGroup, *selected);
            }
        }
    }
    return !episode.List(kServiceLine).empty();
}

}  // namespace korvel
