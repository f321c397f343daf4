#include "protocol/response_writer.h"

#include "base/error_messages.h"
#include "base/field_catalogue.h"

namespace korvel {

namespace {
constexpr std::string_view kSpellLevel = "spell";
constexpr std::string_view kEpisodeLevel = "episode";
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
        WriteField("Id", spell);
        for (const std::string& name : output->spellFields) {
            WriteField(name, *spell.outputRecord);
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
    WriteField("Id", episode);
    writer_.Key("Success");
    writer_.Bool(episode.success);
    WriteErrors(episode.errors, kEpisodeLevel);
    if (output != nullptr) {
        for (const std::string& name : output->episodeFields) {
            WriteField(name, episode);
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
        writer_.Key("Field");
        writer_.String(error.field);
        writer_.Key("Message");
        writer_.String(freeText ? std::string_view(error.text) : MessageOf(error.code));
        writer_.Key("Value");
        writer_.String(freeText ? std::string_view() : std::string_view(error.text));
        writer_.Key("Index");
        writer_.String(freeText ? std::string_view() : std::string_view(error.index));
        // The section is named only where it differs from the level written.
        const std::string_view section = SectionNameOf(error.section);
        if (!section.empty() && section != level) {
            writer_.Key("Section");
            writer_.String(section);
        }
        writer_.EndObject();
    }
    writer_.EndArray();
}

void ResponseWriter::WriteField(const std::string& name, const FieldRecord& record) {
    switch (FieldCatalogue::KindOf(name)) {
        case FieldKind::Single:
            if (const std::string* value = record.FindValue(name)) {
                writer_.Key(name);
                writer_.String(*value);
            }
            break;
        case FieldKind::List:
            if (const std::vector<std::string>* list = record.FindList(name)) {
                writer_.Key(name);
                writer_.StartArray();
                for (const std::string& value : *list) {
                    writer_.String(value);
                }
                writer_.EndArray();
            }
            break;
        case FieldKind::None:
            break;
    }
}

}  // namespace korvel
