#include "protocol/response_writer.h"

#include "base/error_messages.h"
#include "base/field_catalogue.h"

namespace korvel {

namespace {
constexpr std::string_view kSpellLevel = "spell";
constexpr std::string_view kEpisodeLevel = "episode";
const FieldName kId("Id");
const CompactWriter::PreparedName kIdKey("Id");
const CompactWriter::PreparedName kSuccessKey("Success");
const CompactWriter::PreparedName kEpisodesKey("Episodes");
const CompactWriter::PreparedName kErrorsKey("Errors");
const CompactWriter::PreparedName kFieldKey("Field");
const CompactWriter::PreparedName kMessageKey("Message");
const CompactWriter::PreparedName kValueKey("Value");
const CompactWriter::PreparedName kIndexKey("Index");
const CompactWriter::PreparedName kSectionKey("Section");

WrittenFieldList WrittenFieldsOf(const FieldNames& names) {
    WrittenFieldList written;
    written.reserve(names.size());
    for (const std::string& name : names) {
        written.push_back(WrittenField{FieldName(name), FieldCatalogue::KindOf(name),
                                       CompactWriter::PreparedName(name)});
    }
    return written;
}

// Writes the field as kind says, when the record holds it; name is what the
// record is asked with (a prepared name or the text itself), key what is
// written for it (a prepared name or the text).
template <typename Name, typename Key>
void WriteFieldOf(CompactWriter& writer, const Name& name, const Key& key, FieldKind kind,
                  const FieldRecord& record) {
    switch (kind) {
        case FieldKind::Single:
            if (const std::string* value = record.FindValue(name)) {
                writer.Member(key, *value);
            }
            break;
        case FieldKind::List:
            if (const std::vector<std::string>* list = record.FindList(name)) {
                writer.Key(key);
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

WrittenFields WrittenFields::Of(const IModeProcessor& mode) {
    return WrittenFields{WrittenFieldsOf(mode.OutputSpellFields()),
                         WrittenFieldsOf(mode.OutputEpisodeFields())};
}

void ResponseWriter::WriteEmpty() {
    writer_.StartObject();
    writer_.EndObject();
}

void ResponseWriter::Write(const SpellRecord& spell, const OutputFields* output) {
    writer_.StartObject();
    writer_.Key(kSuccessKey);
    writer_.Bool(spell.outputRecord->success);
    WriteErrors(spell.errors, kSpellLevel);
    if (output != nullptr) {
        // "Id" always comes from the spell itself, the rest from outputRecord.
        WriteFieldOf(writer_, kId, kIdKey, FieldKind::Single, spell);
        for (const WrittenField& field : output->spellFields) {
            WriteField(field, *spell.outputRecord);
        }
        for (const std::string& name : output->extraSpellItems) {
            WriteField(name, *spell.outputRecord);
        }
    }
    writer_.Key(kEpisodesKey);
    writer_.StartArray();
    for (const EpisodeRecord& episode : spell.episodes) {
        WriteEpisode(episode, output);
    }
    writer_.EndArray();
    writer_.EndObject();
}

void ResponseWriter::WriteEpisode(const EpisodeRecord& episode, const OutputFields* output) {
    writer_.StartObject();
    WriteFieldOf(writer_, kId, kIdKey, FieldKind::Single, episode);
    writer_.Key(kSuccessKey);
    writer_.Bool(episode.success);
    WriteErrors(episode.errors, kEpisodeLevel);
    if (output != nullptr) {
        for (const WrittenField& field : output->episodeFields) {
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
    writer_.Key(kErrorsKey);
    writer_.StartArray();
    for (const ValidationError& error : errors) {
        const bool freeText = error.code == ToInt(ErrorCode::FreeText);
        writer_.StartObject();
        writer_.Member(kFieldKey, error.field);
        writer_.Member(kMessageKey,
                       freeText ? std::string_view(error.text) : MessageOf(error.code));
        writer_.Member(kValueKey, freeText ? std::string_view() : std::string_view(error.text));
        writer_.Member(kIndexKey, freeText ? std::string_view() : std::string_view(error.index));
        // The section is named only where it differs from the level written.
        const std::string_view section = SectionNameOf(error.section);
        if (!section.empty() && section != level) {
            writer_.Member(kSectionKey, section);
        }
        writer_.EndObject();
    }
    writer_.EndArray();
}

void ResponseWriter::WriteField(const std::string& name, const FieldRecord& record) {
    WriteFieldOf(writer_, name, std::string_view(name), FieldCatalogue::KindOf(name), record);
}

void ResponseWriter::WriteField(const WrittenField& field, const FieldRecord& record) {
    WriteFieldOf(writer_, field.name, field.key, field.kind, record);
}

}  // namespace korvel
