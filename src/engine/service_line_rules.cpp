#include "engine/service_line_rules.h"

#include <string_view>

namespace korvel {

namespace {

constexpr std::string_view kServiceLine = "ServiceLine";

}  // namespace

void ServiceLineRules::Reset() {
    lookup_ = nullptr;
    groups_ = nullptr;
}

bool ServiceLineRules::Init(const CodeToGroupLookup& lookup, const ReferenceData& store,
                            const std::string& scope) {
    Reset();
    const GroupKeyMap* groups = store.findGroupKeys(scope, "Default");
    if (groups == nullptr) {
        return false;
    }
    lookup_ = &lookup;
    groups_ = groups;
    return true;
}

bool ServiceLineRules::Apply(EpisodeRecord& episode) const {
    if (groups_ == nullptr) {
        return false;
    }
    for (const auto& [groupKey, triggerGroups] : *groups_) {
        const TriggerOutcome* selected = nullptr;
        for (const TriggerGroup& group : triggerGroups) {
            if (!lookup_->Evaluate(episode, group.trigger)) {
                continue;
            }
            for (const TriggerOutcome& outcome : group.outcomes) {
                if (lookup_->Evaluate(episode, outcome.rule)) {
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
        }
    }
    return !episode.List(kServiceLine).empty();
}

}  // namespace korvel
