#include "protocol/spell_trace.h"

#include <string_view>

#include "base/error_messages.h"
#include "base/field_catalogue.h"
#include "protocol/json_members.h"

namespace korvel {

namespace {

using Writer = rapidjson::Writer<BoundedOutput>;

// The name of what the store holds at that address; empty when unnamed.
template <typename Map, typename Pointer>
std::string_view NameOf(const Map& names, Pointer pointer) {
    const auto found = names.find(pointer);
    return found == names.end() ? std::string_view() : std::string_view(*found->second);
}

const char* FieldKindName(FieldKind kind) {
    switch (kind) {
        case FieldKind::Single:
            return "single";
        case FieldKind::List:
            return "list";
        case FieldKind::None:
            break;
    }
    return "unknown";
}

void WriteCounted(Writer& writer, const ConditionEvidence::Counted& counted) {
    writer.StartObject();
    WriteMember(writer, "Field", counted.field);
    if (counted.position != 0) {
        WriteKey(writer, "Position");
        writer.Uint64(counted.position);
    }
    WriteMember(writer, "Code", counted.code);
    WriteKey(writer, "Value");
    writer.Int(counted.value);
    writer.EndObject();
}

}  // namespace

void SpellTrace::EpisodeStarted(size_t index, const EpisodeRecord& /*episode*/) {
    if (index >= episodes_.size()) {
        episodes_.resize(index + 1);
    }
    episode_ = &episodes_[index];
    episode_->started = true;
    spellLevel_ = false;
}

void SpellTrace::EpisodeChecked(const EpisodeRecord& episode, size_t /*firstError*/, bool grouped) {
    // The spell identifier check reports on the episodes before their own
    // checks run; both belong to the episode's checks.
    episode_->grouped = grouped;
    episode_->checks.assign(episode.errors.begin(), episode.errors.end());
    const std::vector<std::string>* lines = episode.FindList("ServiceLine");
    episode_->supplied = lines == nullptr ? std::vector<std::string>() : *lines;
}

void SpellTrace::SpellLevelStarted(const SpellRecord& /*spell*/) {
    spellLevel_ = true;
    spell_.ran = true;
    episode_ = nullptr;
}

void SpellTrace::ServiceLinesMappingStarted(size_t index, const EpisodeRecord& episode) {
    EpisodeStarted(index, episode);
    episode_->lineCodes.clear();
}

SpellTrace::RankTrace* SpellTrace::RankingOf(Ranking ranking) {
    switch (ranking) {
        case Ranking::Procedure:
            return episode_ != nullptr ? &episode_->procedures : nullptr;
        case Ranking::Episode:
            return episode_ != nullptr ? &episode_->dominance : nullptr;
        case Ranking::Spell:
            return &spell_.dominance;
    }
    return nullptr;
}

void SpellTrace::RankCandidate(Ranking ranking, size_t episode, const std::string& code,
                               const int32_t* rank) {
    if (RankTrace* trace = RankingOf(ranking)) {
        trace->ran = true;
        trace->candidates.push_back(Candidate{
            episode, code, rank != nullptr ? std::optional<int32_t>(*rank) : std::nullopt});
    }
}

void SpellTrace::Ranked(Ranking ranking, const std::string* winner) {
    if (RankTrace* trace = RankingOf(ranking)) {
        trace->ran = true;
        if (winner != nullptr) {
            trace->winner = *winner;
        }
    }
}

void SpellTrace::GroupKeyStarted(const std::string& groupKey) {
    episode_->groupKeys.push_back(GroupKeyTrace{groupKey, {}, nullptr, nullptr});
}

void SpellTrace::RuleStarted(RuleRole role, const TriggerGroup& group,
                             const TriggerOutcome* outcome) {
    std::vector<RuleTrace>& rules = episode_->groupKeys.back().rules;
    rules.push_back(RuleTrace{role, &group, outcome, false, false, {}});
    rule_ = &rules.back();
}

void SpellTrace::ConditionDecided(const EpisodeRecord& episode, const Condition& condition,
                                  bool holds, const ConditionEvidence& evidence) {
    ConditionTrace& trace = rule_->conditions.emplace_back();
    trace.condition = &condition;
    trace.holds = holds;
    trace.evidence = evidence;
    for (size_t i = evidence.firstError; i < episode.errors.size(); ++i) {
        trace.errors.push_back(episode.errors[i].text);
    }
    rule_->reported = rule_->reported || !trace.errors.empty();
}

void SpellTrace::RuleDecided(bool holds) {
    rule_->holds = holds;
    rule_ = nullptr;
}

void SpellTrace::ServiceLineSelected(const std::string& /*groupKey*/, const TriggerGroup& group,
                                     const TriggerOutcome& outcome) {
    GroupKeyTrace& key = episode_->groupKeys.back();
    key.group = &group;
    key.selected = &outcome;
}

void SpellTrace::Mapped(Mapping mapping, size_t index, const std::string& from,
                        const std::string* to) {
    MappingTrace trace{true, from, to != nullptr ? std::optional<std::string>(*to) : std::nullopt};
    if (mapping == Mapping::ServiceLineOutputCode) {
        if (episode_ != nullptr) {
            if (index >= episode_->lineCodes.size()) {
                episode_->lineCodes.resize(index + 1);
            }
            episode_->lineCodes[index] = std::move(trace);
        }
        return;
    }
    MappingTrace* target = nullptr;
    if (spellLevel_) {
        target = mapping == Mapping::Npoc ? &spell_.npoc : &spell_.outputCode;
    } else if (episode_ != nullptr) {
        target = mapping == Mapping::Npoc ? &episode_->npoc : &episode_->outputCode;
    }
    if (target != nullptr) {
        *target = std::move(trace);
    }
}

namespace {

void WriteRanking(Writer& writer, std::string_view key, std::string_view chosen, const auto& trace,
                  bool withEpisode) {
    WriteKey(writer, key);
    writer.StartObject();
    WriteKey(writer, "Candidates");
    writer.StartArray();
    for (const auto& candidate : trace.candidates) {
        writer.StartObject();
        if (withEpisode) {
            WriteKey(writer, "Episode");
            writer.Uint64(candidate.episode);
        }
        WriteMember(writer, "Code", candidate.code);
        WriteKey(writer, "Rank");
        if (candidate.rank) {
            writer.Int(*candidate.rank);
        } else {
            writer.Null();
        }
        writer.EndObject();
    }
    writer.EndArray();
    WriteMemberOrNull(writer, chosen, trace.winner);
    writer.EndObject();
}

void WriteMapping(Writer& writer, std::string_view key, std::string_view to, const auto& trace) {
    if (!trace.ran) {
        return;
    }
    WriteKey(writer, key);
    writer.StartObject();
    WriteMember(writer, "ServiceLine", trace.from);
    WriteMemberOrNull(writer, to, trace.to);
    writer.EndObject();
}

}  // namespace

void SpellTrace::WriteRule(Writer& writer, const RuleTrace& rule, const Names& names) const {
    writer.StartObject();
    WriteMember(writer, "Role", rule.role == RuleRole::Trigger ? "Trigger" : "Outcome");
    const Rule* definition = rule.outcome != nullptr ? rule.outcome->rule : rule.group->trigger;
    WriteMember(writer, "Rule", NameOf(names.rules, definition));
    if (rule.outcome != nullptr) {
        WriteMember(writer, "ServiceLine", rule.outcome->serviceLine);
        WriteMember(writer, "Detail", rule.outcome->detail);
    }
    WriteKey(writer, "Holds");
    writer.Bool(rule.holds);
    WriteKey(writer, "Conditions");
    writer.StartArray();
    for (const ConditionTrace& traced : rule.conditions) {
        const Condition& condition = *traced.condition;
        writer.StartObject();
        WriteMember(writer, "Kind", kConditionKindNames[static_cast<size_t>(condition.kind)]);
        WriteMember(writer, "DataItem", condition.dataItem);
        WriteMember(writer, "FieldKind", FieldKindName(FieldCatalogue::KindOf(condition.dataItem)));
        WriteKey(writer, "List");
        if (condition.list != nullptr) {
            WriteString(writer, NameOf(names.lists, condition.list));
        } else {
            writer.Null();
        }
        WriteKey(writer, "FirstPosition");
        writer.Int(condition.firstPosition);
        WriteKey(writer, "LastPosition");
        writer.Int(condition.lastPosition);
        WriteKey(writer, "Threshold");
        writer.Int(condition.threshold);
        WriteKey(writer, "Holds");
        writer.Bool(traced.holds);
        WriteKey(writer, "Read");
        writer.StartArray();
        for (const ConditionEvidence::Read& read : traced.evidence.read) {
            writer.StartObject();
            WriteMember(writer, "Field", read.field);
            WriteKey(writer, "Present");
            writer.Bool(read.present);
            if (read.single) {
                if (read.present) {
                    WriteMember(writer, "Value", read.values.front());
                }
            } else if (read.present) {
                WriteKey(writer, "From");
                writer.Uint64(read.first);
                WriteKey(writer, "Values");
                writer.StartArray();
                for (const std::string& value : read.values) {
                    WriteString(writer, value);
                }
                writer.EndArray();
            }
            writer.EndObject();
        }
        writer.EndArray();
        WriteKey(writer, "Counted");
        writer.StartArray();
        for (const ConditionEvidence::Counted& counted : traced.evidence.counted) {
            WriteCounted(writer, counted);
        }
        writer.EndArray();
        if (traced.evidence.stop) {
            WriteKey(writer, "StoppedAt");
            WriteCounted(writer, *traced.evidence.stop);
        }
        if (traced.evidence.total) {
            WriteKey(writer, "Total");
            writer.Int64(*traced.evidence.total);
        }
        if (!traced.errors.empty()) {
            WriteKey(writer, "Errors");
            writer.StartArray();
            for (const std::string& error : traced.errors) {
                WriteString(writer, error);
            }
            writer.EndArray();
        }
        writer.EndObject();
    }
    writer.EndArray();
    writer.EndObject();
}

void SpellTrace::WriteEpisode(Writer& writer, const EpisodeRecord& record,
                              const EpisodeTrace* episode, const Names& names,
                              const EpisodeValidator* validator) const {
    writer.StartObject();
    if (const std::string* id = record.FindValue("Id")) {
        WriteMember(writer, "Id", *id);
    }
    WriteKey(writer, "Grouped");
    writer.Bool(episode != nullptr && episode->grouped);
    if (episode == nullptr || !episode->started) {
        writer.EndObject();
        return;
    }

    WriteKey(writer, "Checks");
    writer.StartArray();
    for (const ValidationError& error : episode->checks) {
        writer.StartObject();
        WriteMember(writer, "Field", error.field);
        WriteMember(writer, "Message",
                    error.code == ToInt(ErrorCode::FreeText) ? std::string_view(error.text)
                                                             : MessageOf(error.code));
        WriteMember(writer, "Value", error.code == ToInt(ErrorCode::FreeText) ? "" : error.text);
        WriteMember(writer, "Index", error.index);
        WriteMember(writer, "Section", SectionNameOf(error.section));
        // The list the field was checked against, for what the validator
        // reported: an invalid code, or a blank where none is allowed.
        std::string_view list;
        if (validator != nullptr && error.section == ToInt(Section::Episode)) {
            for (const ValidatedField& check : validator->Fields()) {
                if (check.fieldName == error.field &&
                    (error.code == ToInt(ErrorCode::Invalid) || !check.allowBlank)) {
                    list = NameOf(names.validationLists, check.codes);
                    break;
                }
            }
        }
        WriteKey(writer, "List");
        if (list.empty()) {
            writer.Null();
        } else {
            WriteString(writer, list);
        }
        writer.EndObject();
    }
    writer.EndArray();
    if (!episode->grouped) {
        writer.EndObject();
        return;
    }

    if (episode->procedures.ran) {
        WriteRanking(writer, "Procedures", "Chosen", episode->procedures, false);
    }

    WriteKey(writer, "GroupKeys");
    writer.StartArray();
    for (const GroupKeyTrace& key : episode->groupKeys) {
        bool reported = false;
        for (const RuleTrace& rule : key.rules) {
            reported = reported || rule.reported;
        }
        if (!every_ && key.selected == nullptr && !reported) {
            continue;
        }
        writer.StartObject();
        WriteMember(writer, "GroupKey", key.groupKey);
        WriteKey(writer, "ServiceLine");
        if (key.selected != nullptr) {
            WriteString(writer, key.selected->serviceLine);
        } else {
            writer.Null();
        }
        WriteKey(writer, "Rules");
        writer.StartArray();
        // The rules that selected the line and those that reported an error,
        // each outcome with the trigger that let it be tried.
        std::vector<bool> shown(key.rules.size(), every_);
        for (size_t i = 0; i < key.rules.size(); ++i) {
            const RuleTrace& rule = key.rules[i];
            const bool chosen = rule.holds && key.selected != nullptr && rule.group == key.group &&
                                (rule.outcome == nullptr || rule.outcome == key.selected);
            if (!(chosen || rule.reported)) {
                continue;
            }
            shown[i] = true;
            for (size_t j = i; rule.outcome != nullptr && j-- > 0;) {
                if (key.rules[j].outcome == nullptr && key.rules[j].group == rule.group) {
                    shown[j] = true;
                    break;
                }
            }
        }
        for (size_t i = 0; i < key.rules.size(); ++i) {
            if (shown[i]) {
                WriteRule(writer, key.rules[i], names);
            }
        }
        writer.EndArray();
        writer.EndObject();
    }
    writer.EndArray();

    if (!episode->supplied.empty()) {
        WriteKey(writer, "SuppliedServiceLines");
        writer.StartArray();
        for (const std::string& line : episode->supplied) {
            WriteString(writer, line);
        }
        writer.EndArray();
    }
    WriteKey(writer, "ServiceLines");
    writer.StartArray();
    size_t position = episode->supplied.size();
    for (const GroupKeyTrace& key : episode->groupKeys) {
        if (key.selected == nullptr) {
            continue;
        }
        writer.StartObject();
        WriteMember(writer, "GroupKey", key.groupKey);
        WriteMember(writer, "Trigger", NameOf(names.rules, key.group->trigger));
        WriteMember(writer, "Outcome", NameOf(names.rules, key.selected->rule));
        WriteMember(writer, "ServiceLine", key.selected->serviceLine);
        WriteMember(writer, "Detail", key.selected->detail);
        WriteKey(writer, "OutputCode");
        if (position < episode->lineCodes.size() && episode->lineCodes[position].ran) {
            const MappingTrace& code = episode->lineCodes[position];
            WriteString(writer, code.to ? *code.to : code.from);
        } else {
            writer.Null();
        }
        writer.EndObject();
        ++position;
    }
    writer.EndArray();

    if (episode->dominance.ran) {
        WriteRanking(writer, "Dominance", "Winner", episode->dominance, false);
    }
    WriteMapping(writer, "Npoc", "Npoc", episode->npoc);
    WriteMapping(writer, "OutputCode", "OutputCode", episode->outputCode);
    writer.EndObject();
}

void SpellTrace::Write(Writer& writer, const SpellRecord& spell, const ReferenceData& store,
                       const EpisodeValidator* validator) const {
    Names names;
    for (const auto& [name, rule] : store.ruleDefs()) {
        names.rules.emplace(&rule, &name);
    }
    for (const auto& [name, list] : store.lists()) {
        names.lists.emplace(&list, &name);
    }
    for (const auto& [name, codes] : store.validationLists()) {
        names.validationLists.emplace(&codes, &name);
    }

    WriteKey(writer, "Episodes");
    writer.StartArray();
    for (size_t i = 0; i < spell.episodes.size(); ++i) {
        WriteEpisode(writer, spell.episodes[i], i < episodes_.size() ? &episodes_[i] : nullptr,
                     names, validator);
    }
    writer.EndArray();
    if (spell_.ran) {
        WriteKey(writer, "Spell");
        writer.StartObject();
        WriteRanking(writer, "Dominance", "Winner", spell_.dominance, true);
        WriteMapping(writer, "Npoc", "Npoc", spell_.npoc);
        WriteMapping(writer, "OutputCode", "OutputCode", spell_.outputCode);
        writer.EndObject();
    }
}

}  // namespace korvel
