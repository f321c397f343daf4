#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/field_map.h"
#include "base/field_name.h"
#include "base/reusable_list.h"
#include "base/validation_error.h"

namespace korvel {

using FieldValues = FieldMap<std::string>;
using FieldLists = FieldMap<std::vector<std::string>>;
using ErrorList = ReusableList<ValidationError>;

// The fields, errors and success flag of one episode or of a spell's own
// level. Names are compared byte for byte.
struct FieldRecord {
    bool success = false;
    ErrorList errors;
    FieldValues values;
    FieldLists lists;

    // Plain lookups: null when the field is absent.
    const std::string* FindValue(std::string_view name) const { return values.Find(name); }
    const std::string* FindValue(const FieldName& name) const { return values.Find(name); }
    const std::vector<std::string>* FindList(std::string_view name) const {
        return lists.Find(name);
    }
    const std::vector<std::string>* FindList(const FieldName& name) const {
        return lists.Find(name);
    }
    std::vector<std::string>* FindList(std::string_view name) { return lists.Find(name); }
    std::vector<std::string>* FindList(const FieldName& name) { return lists.Find(name); }

    // Find-or-create: an absent field is first inserted empty.
    std::string& Value(std::string_view name) { return values[name]; }
    std::string& Value(const FieldName& name) { return values[name]; }
    std::vector<std::string>& List(std::string_view name) { return lists[name]; }
    std::vector<std::string>& List(const FieldName& name) { return lists[name]; }

    void AddError(ValidationError error) { errors.push_back(std::move(error)); }
    // Adds the error that ValidationError::FromMessage(field, message +
    // detail) makes, built in a kept error so that it allocates nothing once
    // the record has held as long a one.
    void AddMessage(std::string_view field, std::string_view message, std::string_view detail = {});

    // Back to an empty record that keeps its capacity for reuse.
    void Clear();
};

// One episode: a field record and nothing more.
struct EpisodeRecord : FieldRecord {};

// One spell: its own fields plus its episodes. outputRecord names the record
// reported at spell level: the spell itself unless a mode points it at an
// episode. The episode list is complete before any mode runs and never
// changes size afterwards, so such a pointer stays valid for the call.
struct SpellRecord : FieldRecord {
    FieldRecord* outputRecord = this;
    ReusableList<EpisodeRecord> episodes;

    SpellRecord() = default;
    SpellRecord(const SpellRecord&) = delete;
    SpellRecord& operator=(const SpellRecord&) = delete;
    ~SpellRecord() = default;

    // Back to an empty spell that keeps its episodes' capacity for reuse.
    void Clear();
    // Back to an empty spell that keeps nothing.
    void Release();
};

}  // namespace korvel
