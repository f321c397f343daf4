#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/field_catalogue.h"
#include "base/field_name.h"
#include "base/field_record.h"
#include "modes/mode_processor.h"
#include "protocol/bounded_output.h"
#include "protocol/compact_writer.h"

namespace korvel {

// An output field of a mode as the writer writes it: the name prepared for
// lookup, its kind and the name as written.
struct WrittenField {
    FieldName name;
    FieldKind kind = FieldKind::None;
    CompactWriter::PreparedName key;
};
using WrittenFieldList = std::vector<WrittenField>;

// A mode's output fields prepared for writing, made when the mode is
// initialised.
struct WrittenFields {
    WrittenFieldList spell;
    WrittenFieldList episode;

    static WrittenFields Of(const IModeProcessor& mode);
};

// The output fields written for a processed spell: the mode's, prepared with
// their kinds and written names, and the extra items the request names.
struct OutputFields {
    const WrittenFieldList& spellFields;
    const WrittenFieldList& episodeFields;
    const std::vector<std::string>& extraSpellItems;
    const std::vector<std::string>& extraEpisodeItems;
};

// Writes a response straight into the host's buffer as RapidJSON's compact
// writer would: success flags, errors and output fields, each field by its
// kind.
class ResponseWriter {
  public:
    explicit ResponseWriter(BoundedOutput& output) : writer_(output) {}

    // Writes the next response into another output.
    void Reset(BoundedOutput& output) { writer_.Reset(output); }

    // The answer to a request that could not be read: "{}".
    void WriteEmpty();
    // The whole response; output is null when the spell was not processed,
    // and then no output fields are written.
    void Write(const SpellRecord& spell, const OutputFields* output);

  private:
    void WriteEpisode(const EpisodeRecord& episode, const OutputFields* output);
    void WriteErrors(const ErrorList& errors, std::string_view level);
    // Writes the field as its kind says, when the record holds it.
    void WriteField(const WrittenField& field, const FieldRecord& record);
    // The same for a name the request gave, by its catalogue kind.
    void WriteField(const std::string& name, const FieldRecord& record);

    CompactWriter writer_;
};

}  // namespace korvel
