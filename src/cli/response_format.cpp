#include "cli/response_format.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "cli/csv_reader.h"
#include "cli/exit_status.h"
#include "cli/request_line.h"

namespace korvel::cli {

namespace {

class JsonLinesFormat : public ResponseFormat {
  public:
    std::string Header() const override { return {}; }
    void Append(std::string& out, std::string_view response,
                const RequestLine& /*request*/) const override {
        out.append(response);
        out += '\n';
    }
};

constexpr std::string_view kCsvColumns =
    "SpellId,Group,SpellSuccess,SpellDominantServiceLine,SpellDominantNpoc,SpellErrors,"
    "EpisodeId,EpisodeSuccess,DominantServiceLine,DominantNpoc,ServiceLines,EpisodeErrors";

const rapidjson::Value* Member(const rapidjson::Value& object, std::string_view name) {
    const auto it =
        object.FindMember(rapidjson::Value(rapidjson::StringRef(name.data(), name.size())));
    return it == object.MemberEnd() ? nullptr : &it->value;
}

// A member as the text of one cell: a string as it is, a boolean as true or
// false, a list of strings joined with '|', anything else (the errors) as
// its compact JSON; an absent member gives the empty cell.
void AppendMember(std::string& out, const rapidjson::Value& object, std::string_view name) {
    out += ',';
    const rapidjson::Value* value = Member(object, name);
    if (value == nullptr) {
        return;
    }
    if (value->IsString()) {
        AppendCsvCell(out, {value->GetString(), value->GetStringLength()});
    } else if (value->IsBool()) {
        out += value->IsTrue() ? "true" : "false";
    } else if (value->IsArray() && name != "Errors") {
        std::string joined;
        bool first = true;
        for (const auto& element : value->GetArray()) {
            if (!first) {
                joined += '|';
            }
            first = false;
            if (element.IsString()) {
                joined.append(element.GetString(), element.GetStringLength());
            }
        }
        AppendCsvCell(out, joined);
    } else {
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        value->Accept(writer);
        AppendCsvCell(out, {buffer.GetString(), buffer.GetSize()});
    }
}

// One row per episode: the spell's cells repeated on each.
class CsvFormat : public ResponseFormat {
  public:
    CsvFormat(std::vector<std::string> extraSpellItems, std::vector<std::string> extraEpisodeItems)
        : extraSpellItems_(std::move(extraSpellItems)),
          extraEpisodeItems_(std::move(extraEpisodeItems)) {}

    std::string Header() const override {
        std::string header(kCsvColumns);
        for (const std::string& name : extraSpellItems_) {
            header += ',';
            AppendCsvCell(header, "Spell" + name);
        }
        for (const std::string& name : extraEpisodeItems_) {
            header += ',';
            AppendCsvCell(header, name);
        }
        header += '\n';
        return header;
    }

    void Append(std::string& out, std::string_view response,
                const RequestLine& request) const override {
        thread_local rapidjson::Document document;
        document.Parse(response.data(), response.size());
        thread_local std::string spell;
        spell.clear();
        AppendCsvCell(spell, request.spellId);
        spell += ',';
        AppendCsvCell(spell, request.group);
        if (document.HasParseError() || !document.IsObject() || document.ObjectEmpty()) {
            // Not grouped at all: only the request's own cells.
            out += spell;
            out.append(kEpisodeColumns + extraSpellItems_.size() + extraEpisodeItems_.size() +
                           kSpellResultColumns,
                       ',');
            out += '\n';
            return;
        }
        AppendMember(spell, document, "Success");
        AppendMember(spell, document, "DominantServiceLine");
        AppendMember(spell, document, "DominantNpoc");
        AppendMember(spell, document, "Errors");
        thread_local std::string spellExtras;
        spellExtras.clear();
        for (const std::string& name : extraSpellItems_) {
            AppendMember(spellExtras, document, name);
        }
        const rapidjson::Value* episodes = Member(document, "Episodes");
        bool any = false;
        if (episodes != nullptr && episodes->IsArray()) {
            for (const auto& episode : episodes->GetArray()) {
                if (!episode.IsObject()) {
                    continue;
                }
                any = true;
                out += spell;
                AppendMember(out, episode, "Id");
                AppendMember(out, episode, "Success");
                AppendMember(out, episode, "DominantServiceLine");
                AppendMember(out, episode, "DominantNpoc");
                AppendMember(out, episode, "ServiceLine");
                AppendMember(out, episode, "Errors");
                out += spellExtras;
                for (const std::string& name : extraEpisodeItems_) {
                    AppendMember(out, episode, name);
                }
                out += '\n';
            }
        }
        if (!any) {
            out += spell;
            out.append(kEpisodeColumns, ',');
            out += spellExtras;
            out.append(extraEpisodeItems_.size(), ',');
            out += '\n';
        }
    }

  private:
    static constexpr size_t kSpellResultColumns = 4;
    static constexpr size_t kEpisodeColumns = 6;

    std::vector<std::string> extraSpellItems_;
    std::vector<std::string> extraEpisodeItems_;
};

}  // namespace

std::unique_ptr<ResponseFormat> ResponseFormat::Make(
    const std::string& format, const std::string& output,
    const std::vector<std::string>& extraSpellItems,
    const std::vector<std::string>& extraEpisodeItems) {
    if (format == "csv" || (format.empty() && NamesCsvFile(output))) {
        return std::make_unique<CsvFormat>(extraSpellItems, extraEpisodeItems);
    }
    if (format.empty() || format == "jsonl") {
        return std::make_unique<JsonLinesFormat>();
    }
    throw SetupError("--output-format must be jsonl or csv, not \"" + format + "\"");
}

}  // namespace korvel::cli
