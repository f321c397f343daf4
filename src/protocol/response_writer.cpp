#include "protocol/response_writer.h"

#include "base/error_messages.h"
#include "base/field_catalogue.h"

namespace korvel {

namespace {
constexpr std::string_view kSpellLevel = "spell";
constexpr std::string_view kEpisodeLevel = "episode";
const FieldName kId("Id");

// Writes the field as kind says, when the record holds it; name is what the
// record is asked with (a prepared name or the text itself).
template <typename Name>
void WriteFieldOf(CompactWriter& writer, const Name& name, std::string_view text, FieldKind kind,
                  const FieldRecord& record) {
    switch (kind) {
        case FieldKind::Single:
            if (const std::string* value = record.FindValue(name)) {
                writer.Member(text, *value);
            }
            break;
        case FieldKind::List:
            if (const std::vector<std::string>* list = record.FindList(name)) {
                writer.Key(text);
                writer.StartArray();
                for (const std::string& value : *list) {
                    writer.String(value);
                }
                writer.EndArray();
            }
            break;
        case FieldKind::None:
            break;
    }
}
}  // namespace

void ResponseWriter::WriteEmpty() {
    writer_.StartObject();
    writer_.EndObject();
}

void ResponseWriter::Write(const SpellRecord& spell, const OutputFields* output) {
    writer_.StartObject();
    writer_.Key("Success");
    writer_.Bool(spell.outputRecord->success);
    WriteErrors(spell.errors, kSpellLevel);
    if (output != nullptr) {
        // "Id" always comes from the spell itself, the rest from outputRecord.
        WriteField(kId, FieldKind::Single, spell);
        for (const OutputField& field : output->spellFields) {
            WriteField(field, *spell.outputRecord);
        }
        for (const std::string& name : output->extraSpellItems) {
            WriteField(name, *spell.outputRecord);
        }
    }
    writer_.Key("Episodes");
    writer_.StartArray();
    for (const EpisodeRecord& episode : spell.episodes) {
        WriteEpisode(episode, output);
    }
    writer_.EndArray();
    writer_.EndObject();
}

void ResponseWriter::WriteEpisode(const EpisodeRecord& episode, const OutputFields* output) {
    writer_.StartObject();
    WriteField(kId, FieldKind::Single, episode);
    writer_.Key("Success");
    writer_.Bool(episode.success);
    WriteErrors(episode.errors, kEpisodeLevel);
    if (output != nullptr) {
        for (const OutputField& field : output->episodeFields) {
            WriteField(field, episode);
        }
        for (const std::string& name : output->extraEpisodeItems) {
            WriteField(name, episode);
        }
    }
    writer_.EndObject();
}

void ResponseWriter::WriteErrors(const ErrorList& errors, std::string_view level) {
    if (errors.empty()) {
        return;
    }
    writer_.Key("Errors");
    writer_.StartArray();
    for (const ValidationError& error : errors) {
        const bool freeText = error.code == ToInt(ErrorCode::FreeText);
        writer_.StartObject();
        writer_.Member("Field", error.field);
        writer_.Member("Message", freeText ? std::string_view(error.text) : MessageOf(error.code));
        writer_.Member("Value", freeText ? std::string_view() : std::string_view(error.text));
        writer_.Member("Index", freeText ? std::string_view() : std::string_view(error.index));
        // The section is named only where it differs from the level written.
        const std::string_view section = SectionNameOf(error.section);
        if (!section.empty() && section != level) {
            writer_.Member("Section", section);
        }
        writer_.EndObject();
    }
    writer_.EndArray();
}

void ResponseWriter::WriteField(const std::string& name, const FieldRecord& record) {
    WriteFieldOf(writer_, name, name, FieldCatalogue::KindOf(name), record);
}

void ResponseWriter::WriteField(const FieldName& name, FieldKind kind, const FieldRecord& record) {
    WriteFieldOf(writer_, name, name.Text(), kind, record);
}

}  // namespace korvel
