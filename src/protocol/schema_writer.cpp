#include "protocol/schema_writer.h"

#include <string_view>

#include <rapidjson/writer.h>

#include "base/field_catalogue.h"

namespace korvel {

namespace {

using Writer = rapidjson::Writer<BoundedOutput>;

void String(Writer& writer, std::string_view text) {
    writer.String(text.empty() ? "" : text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

void Key(Writer& writer, std::string_view text) {
    writer.Key(text.empty() ? "" : text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

void Member(Writer& writer, std::string_view key, std::string_view value) {
    Key(writer, key);
    String(writer, value);
}

// A field the catalogue does not know is described as a single value.
std::string_view TypeOf(const std::string& field) {
    return FieldCatalogue::KindOf(field) == FieldKind::List ? "stringarray" : "string";
}

void FixedField(Writer& writer, std::string_view name, std::string_view type) {
    writer.StartObject();
    Member(writer, "Name", name);
    Member(writer, "Type", type);
    writer.EndObject();
}

void OutputFieldArray(Writer& writer, std::string_view key, const FieldNames& names) {
    Key(writer, key);
    writer.StartArray();
    FixedField(writer, "Id", "string");
    FixedField(writer, "Errors", "errorarray");
    for (const std::string& name : names) {
        FixedField(writer, name, TypeOf(name));
    }
    writer.EndArray();
}

void InputEpisodeFieldArray(Writer& writer, const std::string& mode, const FieldNames& names) {
    Key(writer, "InputEpisodeFields");
    writer.StartArray();
    FixedField(writer, "Id", "string");
    for (const std::string& name : names) {
        writer.StartObject();
        Member(writer, "Name", name);
        Member(writer, "Type", TypeOf(name));
        if (const FieldAttributes* attributes = FieldCatalogue::AttributesOf(mode, name)) {
            for (const FieldAttribute& attribute : *attributes) {
                Member(writer, attribute.name, attribute.value);
            }
        }
        writer.EndObject();
    }
    writer.EndArray();
}

void WriteMode(Writer& writer, const std::string& name, const IModeProcessor& mode) {
    writer.StartObject();
    Member(writer, "Name", mode.Name());
    Member(writer, "Description", mode.Description());
    Key(writer, "MaxEpisodes");
    writer.Int(mode.MaxEpisodes());
    Key(writer, "HideSpellOutput");
    writer.Bool(mode.HideSpellOutput());

    // Only the fixed entry: the modes' spell input lists are not published.
    (void)mode.InputSpellFields();
    Key(writer, "InputSpellFields");
    writer.StartArray();
    writer.StartObject();
    Member(writer, "Name", "Id");
    Member(writer, "Type", "string");
    Member(writer, "required", "true");
    Member(writer, "persistOnCopy", "true");
    writer.EndObject();
    writer.EndArray();

    InputEpisodeFieldArray(writer, name, mode.InputEpisodeFields());
    OutputFieldArray(writer, "OutputSpellFields", mode.OutputSpellFields());
    OutputFieldArray(writer, "OutputEpisodeFields", mode.OutputEpisodeFields());
    writer.EndObject();
}

}  // namespace

void WriteSchema(const ModeRegistry& modes, BoundedOutput& output) {
    Writer writer(output);
    writer.StartObject();
    Key(writer, "SchemaHeader");
    writer.StartObject();
    Member(writer, "Format", "SpellEpisode");
    Member(writer, "Version", "1.4");
    writer.EndObject();
    Key(writer, "SpellEpisode");
    writer.StartObject();
    Key(writer, "Modes");
    writer.StartArray();
    for (const auto& [name, mode] : modes) {
        WriteMode(writer, name, *mode);
    }
    writer.EndArray();
    writer.EndObject();
    writer.EndObject();
}

}  // namespace korvel
