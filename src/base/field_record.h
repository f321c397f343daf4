#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/validation_error.h"

namespace korvel {

using FieldValues = std::map<std::string, std::string, std::less<>>;
using FieldLists = std::map<std::string, std::vector<std::string>, std::less<>>;

// The fields, errors and success flag of one episode or of a spell's own
// level. Names are compared byte for byte; the maps keep them in byte order.
struct FieldRecord {
    bool success = false;
    std::vector<ValidationError> errors;
    FieldValues values;
    FieldLists lists;

    // Plain lookups: null when the field is absent.
    const std::string* FindValue(std::string_view name) const;
    const std::vector<std::string>* FindList(std::string_view name) const;
    std::vector<std::string>* FindList(std::string_view name);

    // Find-or-create: an absent field is first inserted empty.
    std::string& Value(std::string_view name);
    std::vector<std::string>& List(std::string_view name);

    void AddError(ValidationError error) { errors.push_back(std::move(error)); }
};

// One episode: a field record and nothing more.
struct EpisodeRecord : FieldRecord {};

// One spell: its own fields plus its episodes. outputRecord names the record
// reported at spell level: the spell itself unless a mode points it at an
// episode. The episode list is complete before any mode runs and never
// changes size afterwards, so such a pointer stays valid for the call.
struct SpellRecord : FieldRecord {
    FieldRecord* outputRecord = this;
    std::vector<EpisodeRecord> episodes;

    SpellRecord() = default;
    SpellRecord(const SpellRecord&) = delete;
    SpellRecord& operator=(const SpellRecord&) = delete;
};

}  // namespace korvel
