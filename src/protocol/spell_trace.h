#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <rapidjson/writer.h>

#include "base/field_record.h"
#include "engine/grouping_observer.h"
#include "modes/episode_validator.h"
#include "protocol/bounded_output.h"
#include "refdata/reference_data.h"

namespace korvel {

// How a spell grouped as it did, gathered from the engine's decisions as it
// made them (an observer of one Process call), and written as JSON. One trace
// per call, on the caller's thread.
class SpellTrace final : public GroupingObserver {
  public:
    // With every set, the trace keeps every group key walked and every rule
    // tried; without it, only the rules that selected a service line and
    // those that reported an error, and only the group keys that hold one.
    explicit SpellTrace(bool every) : every_(every) {}

    void EpisodeStarted(size_t index, const EpisodeRecord& episode) override;
    void EpisodeChecked(const EpisodeRecord& episode, size_t firstError, bool grouped) override;
    void SpellLevelStarted(const SpellRecord& spell) override;
    void ServiceLinesMappingStarted(size_t index, const EpisodeRecord& episode) override;
    void RankCandidate(Ranking ranking, size_t episode, const std::string& code,
                       const int32_t* rank) override;
    void Ranked(Ranking ranking, const std::string* winner) override;
    void GroupKeyStarted(const std::string& groupKey) override;
    void RuleStarted(RuleRole role, const TriggerGroup& group,
                     const TriggerOutcome* outcome) override;
    void ConditionDecided(const EpisodeRecord& episode, const Condition& condition, bool holds,
                          const ConditionEvidence& evidence) override;
    void RuleDecided(bool holds) override;
    void ServiceLineSelected(const std::string& groupKey, const TriggerGroup& group,
                             const TriggerOutcome& outcome) override;
    void Mapped(Mapping mapping, size_t index, const std::string& from,
                const std::string* to) override;

    // Writes the members that follow "Response": "Episodes", one per episode
    // of the spell, and "Spell". Names of rules and lists are looked up in
    // the store; the validator (null for none) names the list each check used.
    void Write(rapidjson::Writer<BoundedOutput>& writer, const SpellRecord& spell,
               const ReferenceData& store, const EpisodeValidator* validator) const;

  private:
    struct ConditionTrace {
        const Condition* condition = nullptr;
        bool holds = false;
        ConditionEvidence evidence;
        std::vector<std::string> errors;  // the messages it reported
    };
    struct RuleTrace {
        RuleRole role = RuleRole::Trigger;
        const TriggerGroup* group = nullptr;
        const TriggerOutcome* outcome = nullptr;
        bool holds = false;
        bool reported = false;  // a condition reported an error
        std::vector<ConditionTrace> conditions;
    };
    struct GroupKeyTrace {
        std::string groupKey;
        std::vector<RuleTrace> rules;
        const TriggerGroup* group = nullptr;
        const TriggerOutcome* selected = nullptr;
    };
    struct Candidate {
        size_t episode = 0;
        std::string code;
        std::optional<int32_t> rank;
    };
    struct RankTrace {
        bool ran = false;
        std::vector<Candidate> candidates;
        std::optional<std::string> winner;
    };
    struct MappingTrace {
        bool ran = false;
        std::string from;
        std::optional<std::string> to;
    };
    struct EpisodeTrace {
        bool started = false;
        bool grouped = false;
        std::vector<ValidationError> checks;
        RankTrace procedures;
        std::vector<std::string> supplied;  // service lines the request brought
        std::vector<GroupKeyTrace> groupKeys;
        RankTrace dominance;
        MappingTrace npoc;
        MappingTrace outputCode;
        std::vector<MappingTrace> lineCodes;  // by position before sorting
    };
    struct LevelTrace {
        bool ran = false;
        RankTrace dominance;
        MappingTrace npoc;
        MappingTrace outputCode;
    };
    // Names of what the store holds, by address.
    struct Names {
        std::unordered_map<const Rule*, const std::string*> rules;
        std::unordered_map<const ValueList*, const std::string*> lists;
        std::unordered_map<const CodeSet*, const std::string*> validationLists;
    };

    RankTrace* RankingOf(Ranking ranking);
    void WriteEpisode(rapidjson::Writer<BoundedOutput>& writer, const EpisodeRecord& record,
                      const EpisodeTrace* episode, const Names& names,
                      const EpisodeValidator* validator) const;
    void WriteRule(rapidjson::Writer<BoundedOutput>& writer, const RuleTrace& rule,
                   const Names& names) const;

    bool every_;
    std::vector<EpisodeTrace> episodes_;
    LevelTrace spell_;
    // Where the hooks write: the episode being grouped, or the spell level.
    EpisodeTrace* episode_ = nullptr;
    bool spellLevel_ = false;
    RuleTrace* rule_ = nullptr;
};

}  // namespace korvel
