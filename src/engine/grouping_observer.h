#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/field_record.h"
#include "refdata/rule.h"
#include "refdata/trigger_group.h"

namespace korvel {

// What one condition read from the episode and what decided it, as the
// evaluator met it. Positions count from 1, as the rule file writes them.
struct ConditionEvidence {
    // A field the condition looked at: a single-value field's text, or the
    // values of a list field that it walked, from position `first` on.
    struct Read {
        std::string field;
        bool present = false;
        bool single = false;
        size_t first = 1;
        std::vector<std::string> values;
    };
    // A value that counted: a code of the list, a level that joined a chain,
    // a list value added to a sum. Position 0 for a single-value field and
    // for the distinct codes of a sum.
    struct Counted {
        std::string field;
        size_t position = 0;
        std::string code;
        int32_t value = 0;
    };

    std::vector<Read> read;
    std::vector<Counted> counted;
    // The value that ended the walk with the condition false, where one did:
    // a code after the trigger item that is no qualifier, or the dominant
    // procedure met a second time.
    std::optional<Counted> stop;
    // The sum of the summing kinds, or the levels of a chain.
    std::optional<int64_t> total;
    // How many errors the episode held before the condition ran; those from
    // here on are the ones it reported.
    size_t firstError = 0;
};

// The rankings that pick one code of several.
enum class Ranking { Procedure, Episode, Spell };
// The table look-ups that turn a service line into what is reported.
enum class Mapping { Npoc, DominantOutputCode, ServiceLineOutputCode };
enum class RuleRole { Trigger, Outcome };

// Hears the engine's decisions while it groups one spell, in the order it
// makes them, on the grouping thread. Grouping with an observer gives the
// same answer as grouping without one; every hook does nothing by default.
class GroupingObserver {
  public:
    virtual ~GroupingObserver() = default;

    // The episode (by its index in the spell) about to be checked; and the
    // outcome of its checks, with the errors they added from firstError on.
    virtual void EpisodeStarted(size_t /*index*/, const EpisodeRecord& /*episode*/) {}
    virtual void EpisodeChecked(const EpisodeRecord& /*episode*/, size_t /*firstError*/,
                                bool /*grouped*/) {}
    // The steps over the whole spell begin: its dominance and mappings.
    virtual void SpellLevelStarted(const SpellRecord& /*spell*/) {}
    // The episode (by index) whose service lines become output codes next.
    virtual void ServiceLinesMappingStarted(size_t /*index*/, const EpisodeRecord& /*episode*/) {}

    // A code offered to a ranking with its rank (null: not ranked), in the
    // order offered; episode is its episode's index for the spell ranking.
    virtual void RankCandidate(Ranking /*ranking*/, size_t /*episode*/, const std::string& /*code*/,
                               const int32_t* /*rank*/) {}
    // The code the ranking chose, null when none ranked 0 or more.
    virtual void Ranked(Ranking /*ranking*/, const std::string* /*winner*/) {}

    // The service-line rules of one group key, in the order walked.
    virtual void GroupKeyStarted(const std::string& /*groupKey*/) {}
    // A rule about to be evaluated: a group's trigger, or one of its outcomes.
    virtual void RuleStarted(RuleRole /*role*/, const TriggerGroup& /*group*/,
                             const TriggerOutcome* /*outcome*/) {}
    virtual void ConditionDecided(const EpisodeRecord& /*episode*/, const Condition& /*condition*/,
                                  bool /*holds*/, const ConditionEvidence& /*evidence*/) {}
    virtual void RuleDecided(bool /*holds*/) {}
    virtual void ServiceLineSelected(const std::string& /*groupKey*/, const TriggerGroup& /*group*/,
                                     const TriggerOutcome& /*outcome*/) {}

    // A look-up of a table: the key, and what it maps to (null: nothing).
    // For the service lines of an episode, index is the line's position in
    // the list before it is sorted.
    virtual void Mapped(Mapping /*mapping*/, size_t /*index*/, const std::string& /*from*/,
                        const std::string* /*to*/) {}
};

}  // namespace korvel
