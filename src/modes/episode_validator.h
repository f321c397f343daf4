#pragma once

#include <string>
#include <vector>

#include "base/field_catalogue.h"
#include "base/field_name.h"
#include "base/field_record.h"
#include "refdata/code_table.h"
#include "refdata/reference_data.h"

namespace korvel {

// One configured check: the field must be present and non-blank (unless
// blanks are allowed) and every value must be a code of the validation list.
struct ValidatedField {
    FieldName fieldName;
    const CodeSet* codes = nullptr;  // the list's codes inside the store
    bool allowBlank = false;
    FieldKind kind = FieldKind::None;
    // The same codes packed into words, a third of the room of the list's
    // own table, and with slots that can be fetched ahead.
    CodeKeySet packed;
};

// One row of a mode's validation table.
struct ValidationRow {
    const char* fieldName;
    const char* listName;
    bool allowBlank;
};

// Table-driven field checks of an episode against the validation lists of the
// store. Holds references into the store, valid until the next load.
class EpisodeValidator {
  public:
    explicit EpisodeValidator(const ReferenceData& store) : store_(store) {}

    // Appends a check of the field against the named validation list; false,
    // appending nothing, when the store has no such list.
    bool AddField(const std::string& fieldName, const std::string& listName, bool allowBlank);
    // Runs every check in order, appending errors to the episode; true when
    // none was appended.
    bool Validate(EpisodeRecord& episode) const;

    const std::vector<ValidatedField>& Fields() const { return fields_; }

  private:
    const ReferenceData& store_;
    std::vector<ValidatedField> fields_;
};

}  // namespace korvel
