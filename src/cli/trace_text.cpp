#include "cli/trace_text.h"

#include <string_view>
#include <vector>

namespace korvel::cli {

namespace {

using rapidjson::Value;

std::string Str(const Value& object, const char* key) {
    if (!object.IsObject()) {
        return {};
    }
    const auto member = object.FindMember(key);
    if (member == object.MemberEnd() || !member->value.IsString()) {
        return {};
    }
    return {member->value.GetString(), member->value.GetStringLength()};
}

bool IsNull(const Value& object, const char* key) {
    const auto member = object.FindMember(key);
    return member == object.MemberEnd() || member->value.IsNull();
}

bool Flag(const Value& object, const char* key) {
    const auto member = object.FindMember(key);
    return member != object.MemberEnd() && member->value.IsBool() && member->value.GetBool();
}

int64_t Number(const Value& object, const char* key) {
    const auto member = object.FindMember(key);
    return member != object.MemberEnd() && member->value.IsInt64() ? member->value.GetInt64() : 0;
}

const Value& Array(const Value& object, const char* key) {
    static const Value empty(rapidjson::kArrayType);
    if (!object.IsObject()) {
        return empty;
    }
    const auto member = object.FindMember(key);
    return member != object.MemberEnd() && member->value.IsArray() ? member->value : empty;
}

const Value* Object(const Value& object, const char* key) {
    if (!object.IsObject()) {
        return nullptr;
    }
    const auto member = object.FindMember(key);
    return member != object.MemberEnd() && member->value.IsObject() ? &member->value : nullptr;
}

std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// A value of a list field at its position, or a single-value field's text.
std::string At(const Value& counted) {
    std::string text = Str(counted, "Field");
    if (Number(counted, "Position") > 0) {
        text += "[" + std::to_string(Number(counted, "Position")) + "]";
    }
    return text + " " + Quoted(Str(counted, "Code"));
}

std::string Join(const std::vector<std::string>& parts, const char* separator) {
    std::string text;
    for (const std::string& part : parts) {
        if (!text.empty()) {
            text += separator;
        }
        text += part;
    }
    return text;
}

class TextOut {
  public:
    explicit TextOut(bool colour) : colour_(colour) {}

    void Line(int indent, const std::string& line) {
        text_.append(static_cast<size_t>(indent) * 2, ' ');
        text_ += line;
        text_ += '\n';
    }
    std::string Paint(const char* code, const std::string& text) const {
        return colour_ ? std::string("\x1b[") + code + "m" + text + "\x1b[0m" : text;
    }
    std::string Good(const std::string& text) const { return Paint("32", text); }
    std::string Bad(const std::string& text) const { return Paint("31", text); }
    std::string Strong(const std::string& text) const { return Paint("1", text); }
    std::string Faint(const std::string& text) const { return Paint("2", text); }

    std::string& text() { return text_; }

  private:
    bool colour_;
    std::string text_;
};

// What a condition read, in words: "Procedure[1..2] "A", "B"", "SEX "1"",
// "Diagnosis is absent".
std::string Seen(const Value& read) {
    const std::string field = Str(read, "Field");
    if (!Flag(read, "Present")) {
        return field + " is absent";
    }
    if (!IsNull(read, "Value")) {
        return field + " " + Quoted(Str(read, "Value"));
    }
    const Value& values = Array(read, "Values");
    const int64_t from = Number(read, "From");
    if (values.Empty()) {
        return field + " has no value from position " + std::to_string(from);
    }
    std::vector<std::string> quoted;
    for (const Value& value : values.GetArray()) {
        quoted.push_back(Quoted(std::string(value.GetString(), value.GetStringLength())));
    }
    const int64_t to = from + static_cast<int64_t>(values.Size()) - 1;
    return field + "[" + std::to_string(from) + (to > from ? ".." + std::to_string(to) : "") +
           "] " + Join(quoted, ", ");
}

const Value* ReadOf(const Value& condition, std::string_view field) {
    for (const Value& read : Array(condition, "Read").GetArray()) {
        if (Str(read, "Field") == field) {
            return &read;
        }
    }
    return nullptr;
}

// Why a trigger-relative condition found no run to walk, when that is so.
std::string GateProblem(const Value& condition) {
    const std::string dataItem = Str(condition, "DataItem");
    const Value* field = ReadOf(condition, "GateTriggerField");
    if (field == nullptr) {
        return {};
    }
    if (!Flag(*field, "Present")) {
        return "GateTriggerField is absent, so no trigger item is named";
    }
    if (Str(*field, "Value") != dataItem) {
        return "GateTriggerField " + Quoted(Str(*field, "Value")) + " does not name " + dataItem;
    }
    const Value* position = ReadOf(condition, "GateTriggerPos");
    if (position == nullptr || !Flag(*position, "Present")) {
        return "GateTriggerPos is absent";
    }
    if (ReadOf(condition, dataItem) == nullptr || !Flag(*ReadOf(condition, dataItem), "Present")) {
        return "GateTriggerPos " + Quoted(Str(*position, "Value")) + " is not a position";
    }
    return {};
}

std::string Counted(const Value& condition, bool withValues) {
    std::vector<std::string> parts;
    for (const Value& counted : Array(condition, "Counted").GetArray()) {
        parts.push_back(At(counted) +
                        (withValues ? " (" + std::to_string(Number(counted, "Value")) + ")" : ""));
    }
    return Join(parts, ", ");
}

// The words after the condition's heading: the values that decided it.
std::string Decided(const Value& condition) {
    const std::string kind = Str(condition, "Kind");
    const std::string list = Str(condition, "List");
    const bool holds = Flag(condition, "Holds");
    const std::string threshold = std::to_string(Number(condition, "Threshold"));
    const std::string total = std::to_string(Number(condition, "Total"));
    const Value& counted = Array(condition, "Counted");
    std::vector<std::string> seen;
    for (const Value& read : Array(condition, "Read").GetArray()) {
        const std::string field = Str(read, "Field");
        if (field != "GateTriggerField" && field != "GateTriggerPos") {
            seen.push_back(Seen(read));
        }
    }

    if (kind == "True") {
        return "always holds";
    }
    if (IsNull(condition, "List")) {
        return "names no list, so it cannot hold";
    }
    if (Str(condition, "FieldKind") == "unknown" && kind != "DGVPInList" &&
        kind != "NestedDGVPInList" && kind != "NestedDataItemInList" && kind != "SumListValues" &&
        kind != "SumDistinctValues") {
        return Str(condition, "DataItem") + " is no field the grouper knows, so it cannot hold";
    }
    if (kind == "SumListValues" || kind == "SumDistinctValues") {
        if (Array(condition, "Read").Empty() || !Flag(Array(condition, "Read")[0], "Present")) {
            return Join(seen, "; ");
        }
        const std::string terms = counted.Empty() ? "no code of " + list : Counted(condition, true);
        return "sum " + total + (holds ? " reaches" : " is below") + " threshold " + threshold +
               ": " + terms + (kind == "SumDistinctValues" ? " (each code once)" : "") + "; saw " +
               Join(seen, "; ");
    }
    if (kind == "NestedDataItemInList" || kind == "NestedDGVPInList") {
        std::string text;
        if (kind == "NestedDGVPInList" && ReadOf(condition, "DGVP") != nullptr) {
            text = Seen(*ReadOf(condition, "DGVP")) + "; ";
        }
        if (const Value* stop = Object(condition, "StoppedAt")) {
            return text + "the dominant procedure occurs again at " + At(*stop);
        }
        if (counted.Empty() && !holds) {
            return text + "no chain of " + list + " starts; saw " + Join(seen, "; ");
        }
        return text + (holds ? "chain " : "longest chain ") + Counted(condition, true) + ": " +
               total + " level" + (total == "1" ? "" : "s") + (holds ? " meet" : ", short of") +
               " threshold " + threshold;
    }
    // The kinds that hold at one value of the list.
    const bool relative = kind == "RelDataItemInList" || kind == "NextDataItemInList";
    std::string prefix;
    if (relative) {
        if (const std::string problem = GateProblem(condition); !problem.empty()) {
            return problem;
        }
        if (const Value* position = ReadOf(condition, "GateTriggerPos")) {
            prefix = "after the trigger item at index " + Str(*position, "Value") + ": ";
        }
    }
    if (holds && !counted.Empty()) {
        return prefix + At(counted[0]) + " is in " + list;
    }
    if (const Value* stop = Object(condition, "StoppedAt")) {
        return prefix + "the run of qualifiers ends at " + At(*stop) + " before a code of " + list;
    }
    if (seen.empty()) {
        return prefix + "nothing to test";
    }
    if (kind == "NextDataItemInList") {
        const Value* read = ReadOf(condition, Str(condition, "DataItem"));
        if (read != nullptr && Array(*read, "Values").Empty()) {
            return prefix + "no item follows the trigger item";
        }
    }
    bool absent = true;
    for (const Value& read : Array(condition, "Read").GetArray()) {
        const std::string field = Str(read, "Field");
        if (field != "GateTriggerField" && field != "GateTriggerPos" && Flag(read, "Present")) {
            absent = false;
        }
    }
    return prefix + Join(seen, "; ") + (absent ? "" : ", not in " + list);
}

std::string Heading(const Value& condition) {
    const std::string kind = Str(condition, "Kind");
    std::string text = kind;
    if (kind != "True") {
        if (kind == "DGVPInList" || kind == "NestedDGVPInList") {
            text += " DGVP";
        } else {
            text += " " + Str(condition, "DataItem");
        }
        if (!IsNull(condition, "List")) {
            text += " in " + Str(condition, "List");
        }
    }
    const bool inCatalogueList = (kind == "DataItemInList" || kind == "AllDataItemInList") &&
                                 Str(condition, "FieldKind") == "list";
    const bool ranged = inCatalogueList || kind == "NestedDGVPInList" ||
                        kind == "NestedDataItemInList" || kind == "SumListValues" ||
                        kind == "SumDistinctValues";
    if (ranged) {
        text += ", positions " + std::to_string(Number(condition, "FirstPosition")) + ".." +
                std::to_string(Number(condition, "LastPosition"));
    }
    return text;
}

void WriteRule(TextOut& out, const Value& rule) {
    const bool holds = Flag(rule, "Holds");
    const bool trigger = Str(rule, "Role") == "Trigger";
    std::string line = (trigger ? "trigger " : "outcome ") + out.Strong(Str(rule, "Rule"));
    if (!trigger) {
        line += " -> " + Str(rule, "ServiceLine");
    }
    line += holds ? out.Good(" holds") : out.Bad(" does not hold");
    out.Line(2, line);
    for (const Value& condition : Array(rule, "Conditions").GetArray()) {
        const bool met = Flag(condition, "Holds");
        out.Line(3, (met ? out.Good("+ ") : out.Bad("- ")) + Heading(condition) + ": " +
                        Decided(condition));
        for (const Value& error : Array(condition, "Errors").GetArray()) {
            out.Line(4, out.Bad("error: ") + error.GetString());
        }
    }
}

void WriteRanking(TextOut& out, int indent, const char* what, const Value* ranking,
                  const char* chosen, bool withEpisode) {
    if (ranking == nullptr) {
        return;
    }
    std::vector<std::string> candidates;
    for (const Value& candidate : Array(*ranking, "Candidates").GetArray()) {
        std::string text = Str(candidate, "Code") + " (";
        text += IsNull(candidate, "Rank") ? std::string("unranked")
                                          : "rank " + std::to_string(Number(candidate, "Rank"));
        if (withEpisode) {
            text += ", episode " + std::to_string(Number(candidate, "Episode") + 1);
        }
        candidates.push_back(text + ")");
    }
    std::string line = std::string(what) + ": ";
    line +=
        IsNull(*ranking, chosen) ? std::string("none ranked") : out.Strong(Str(*ranking, chosen));
    if (!candidates.empty()) {
        line += " of " + Join(candidates, ", ");
    }
    out.Line(indent, line);
}

void WriteMapping(TextOut& out, int indent, const char* what, const Value* mapping,
                  const char* to) {
    if (mapping == nullptr) {
        return;
    }
    const std::string from = Str(*mapping, "ServiceLine");
    out.Line(indent, std::string(what) + ": " + (from.empty() ? "(none)" : from) + " -> " +
                         (IsNull(*mapping, to) ? "not in the table, kept as it is"
                                               : out.Strong(Str(*mapping, to))));
}

void WriteEpisode(TextOut& out, size_t index, const Value& episode) {
    std::string line = "Episode " + std::to_string(index + 1);
    if (!Str(episode, "Id").empty()) {
        line += " (Id " + Quoted(Str(episode, "Id")) + ")";
    }
    const bool grouped = Flag(episode, "Grouped");
    const bool checked = episode.HasMember("Checks");
    line += ": " + (grouped   ? out.Good("grouped")
                    : checked ? out.Bad("not grouped, it failed its checks")
                              : out.Faint("not processed"));
    out.Line(0, out.Strong(line));
    const Value& checks = Array(episode, "Checks");
    if (checked) {
        out.Line(1, checks.Empty() ? "checks: passed" : "checks:");
    }
    for (const Value& check : checks.GetArray()) {
        std::string text = Str(check, "Field");
        if (!Str(check, "Value").empty()) {
            text += " " + Quoted(Str(check, "Value"));
        }
        text += " " + Str(check, "Message");
        if (!Str(check, "Index").empty() && Str(check, "Value").empty()) {
            text += " at index " + Str(check, "Index");
        } else if (!Str(check, "Index").empty()) {
            text += " (index " + Str(check, "Index") + ")";
        }
        if (!IsNull(check, "List")) {
            text += ", checked against " + Str(check, "List");
        }
        if (Str(check, "Section") == "spell") {
            text += " (spell level)";
        }
        out.Line(2, out.Bad("- ") + text);
    }
    if (!grouped) {
        return;
    }
    WriteRanking(out, 1, "dominant procedure", Object(episode, "Procedures"), "Chosen", false);
    const Value& keys = Array(episode, "GroupKeys");
    if (keys.Empty()) {
        out.Line(1, "service-line rules: no trigger and outcome held");
    }
    for (const Value& key : keys.GetArray()) {
        std::string heading = "group key " + out.Strong(Str(key, "GroupKey")) + ": ";
        heading += IsNull(key, "ServiceLine") ? out.Faint("no service line")
                                              : out.Good(Str(key, "ServiceLine"));
        out.Line(1, heading);
        for (const Value& rule : Array(key, "Rules").GetArray()) {
            WriteRule(out, rule);
        }
    }
    std::vector<std::string> supplied;
    for (const Value& line : Array(episode, "SuppliedServiceLines").GetArray()) {
        supplied.emplace_back(line.GetString(), line.GetStringLength());
    }
    if (!supplied.empty()) {
        out.Line(1, "service lines brought with the request, ahead of the derived ones: " +
                        Join(supplied, ", "));
    }
    const Value& lines = Array(episode, "ServiceLines");
    for (const Value& selected : lines.GetArray()) {
        std::string text = "service line " + out.Strong(Str(selected, "ServiceLine"));
        if (!Str(selected, "Detail").empty()) {
            text += " " + Quoted(Str(selected, "Detail"));
        }
        text += " from " + Str(selected, "GroupKey") + " (" + Str(selected, "Trigger") + ", " +
                Str(selected, "Outcome") + "), output code " + Str(selected, "OutputCode");
        out.Line(1, text);
    }
    WriteRanking(out, 1, "dominant service line", Object(episode, "Dominance"), "Winner", false);
    WriteMapping(out, 1, "programme of care", Object(episode, "Npoc"), "Npoc");
    WriteMapping(out, 1, "output code", Object(episode, "OutputCode"), "OutputCode");
}

}  // namespace

std::string TraceText(const Value& trace, bool colour) {
    TextOut out(colour);
    const Value* response = Object(trace, "Response");
    if (response == nullptr || response->MemberCount() == 0) {
        out.Line(0, out.Bad("not a request the plug-in can read; it answered {}"));
        return std::move(out.text());
    }
    std::string line = "Spell";
    if (!Str(*response, "Id").empty()) {
        line += " " + Quoted(Str(*response, "Id"));
    }
    line += ": " + (Flag(*response, "Success") ? out.Good("success") : out.Bad("no success"));
    if (!Str(*response, "DominantServiceLine").empty()) {
        line += ", dominant service line " + Str(*response, "DominantServiceLine");
    }
    if (!Str(*response, "DominantNpoc").empty()) {
        line += ", programme of care " + Str(*response, "DominantNpoc");
    }
    out.Line(0, out.Strong(line));
    for (const Value& error : Array(*response, "Errors").GetArray()) {
        out.Line(1, out.Bad("error: ") + Str(error, "Field") + " " + Str(error, "Message"));
    }
    const Value& episodes = Array(trace, "Episodes");
    for (rapidjson::SizeType i = 0; i < episodes.Size(); ++i) {
        WriteEpisode(out, i, episodes[i]);
    }
    if (const Value* spell = Object(trace, "Spell")) {
        out.Line(0, out.Strong("Spell level"));
        WriteRanking(out, 1, "dominant service line", Object(*spell, "Dominance"), "Winner", true);
        WriteMapping(out, 1, "programme of care", Object(*spell, "Npoc"), "Npoc");
        WriteMapping(out, 1, "output code", Object(*spell, "OutputCode"), "OutputCode");
    }
    return std::move(out.text());
}

}  // namespace korvel::cli
