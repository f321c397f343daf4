#include "protocol/schema_writer.h"

#include <string_view>

#include <rapidjson/writer.h>

#include "protocol/json_members.h"

#include "base/field_catalogue.h"

namespace korvel {

namespace {

using Writer = rapidjson::Writer<BoundedOutput>;

// A field the catalogue does not know is described as a single value.
std::string_view TypeOf(const std::string& field) {
    return FieldCatalogue::KindOf(field) == FieldKind::List ? "stringarray" : "string";
}

void FixedField(Writer& writer, std::string_view name, std::string_view type) {
    writer.StartObject();
    WriteMember(writer, "Name", name);
    WriteMember(writer, "Type", type);
    writer.EndObject();
}

void OutputFieldArray(Writer& writer, std::string_view key, const FieldNames& names) {
    WriteKey(writer, key);
    writer.StartArray();
    FixedField(writer, "Id", "string");
    FixedField(writer, "Errors", "errorarray");
    for (const std::string& name : names) {
        FixedField(writer, name, TypeOf(name));
    }
    writer.EndArray();
}

void InputEpisodeFieldArray(Writer& writer, const std::string& mode, const FieldNames& names) {
    WriteKey(writer, "InputEpisodeFields");
    writer.StartArray();
    FixedField(writer, "Id", "string");
    for (const std::string& name : names) {
        writer.StartObject();
        WriteMember(writer, "Name", name);
        WriteMember(writer, "Type", TypeOf(name));
        if (const FieldAttributes* attributes = FieldCatalogue::AttributesOf(mode, name)) {
            for (const FieldAttribute& attribute : *attributes) {
                WriteMember(writer, attribute.name, attribute.value);
            }
        }
        writer.EndObject();
    }
    writer.EndArray();
}

void WriteMode(Writer& writer, const std::string& name, const IModeProcessor& mode) {
    writer.StartObject();
    WriteMember(writer, "Name", mode.Name());
    WriteMember(writer, "Description", mode.Description());
    WriteKey(writer, "MaxEpisodes");
    writer.Int(mode.MaxEpisodes());
    WriteKey(writer, "HideSpellOutput");
    writer.Bool(mode.HideSpellOutput());

    // Only the fixed entry: the modes' spell input lists are not published.
    (void)mode.InputSpellFields();
    WriteKey(writer, "InputSpellFields");
    writer.StartArray();
    writer.StartObject();
    WriteMember(writer, "Name", "Id");
    WriteMember(writer, "Type", "string");
    WriteMember(writer, "required", "true");
    WriteMember(writer, "persistOnCopy", "true");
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
    WriteKey(writer, "SchemaHeader");
    writer.StartObject();
    WriteMember(writer, "Format", "SpellEpisode");
    WriteMember(writer, "Version", "1.4");
    writer.EndObject();
    WriteKey(writer, "SpellEpisode");
    writer.StartObject();
    WriteKey(writer, "Modes");
    writer.StartArray();
    for (const auto& [name, mode] : modes) {
        WriteMode(writer, name, *mode);
    }
    writer.EndArray();
    writer.EndObject();
    writer.EndObject();
}

}  // namespace korvel
