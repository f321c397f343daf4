#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <rapidjson/reader.h>

#include "base/field_record.h"

namespace korvel {

// Reads one request text into a spell record: the mode name, the spell's
// fields and episodes, and the names of the extra items to return. A request
// is read whole or not at all: text that is not JSON, or JSON of the wrong
// shape, leaves nothing to process.
// A reader may be reused for the next request; each Read starts afresh, and
// takes a spell record that is empty.
class RequestReader {
  public:
    // What a read keeps: the spell's fields and episodes and the names of
    // the extra items; or only the outline, the spell's "Id" and its
    // episodes without their fields, for a caller that only asks whether
    // and how a text is read.
    enum class Keep { Fields, Outline };

    // False when the text is no readable request: not one JSON value, no
    // object at the top, no string "Group", no object "Spell", an "Episodes"
    // member that is not an array of objects. What it keeps does not change
    // whether a text is read.
    bool Read(const char* text, SpellRecord& spell, Keep keep = Keep::Fields);

    const std::string& Group() const { return group_; }
    // Whether the last request held so many texts (names and strings) that
    // the spell read from it should give its memory back rather than keep
    // it for the next request.
    bool WasLarge() const { return texts_ > kTextsKept; }
    // Whether the last text held a number, true, false or null anywhere, read
    // or not: a text without one holds only strings, objects and arrays.
    bool HeldScalars() const { return scalars_; }
    // The string elements of "ExtraSpellItems" / "ExtraEpisodeItems" when
    // those members are arrays; empty otherwise.
    const std::vector<std::string>& ExtraSpellItems() const { return extraSpellItems_; }
    const std::vector<std::string>& ExtraEpisodeItems() const { return extraEpisodeItems_; }

  private:
    template <Keep keep>
    class Handler;
    template <Keep keep>
    bool ReadKeeping(const char* text, SpellRecord& spell);

    // How deep the recursive parser may go: its stack frames take some
    // hundreds of bytes each, so this stays far within any thread's stack.
    static constexpr size_t kRecursiveNesting = 32;

    // Back to the state before a request.
    void Start();

    static constexpr size_t kTextsKept = size_t{1} << 16;

    // Kept from request to request, with the parse stack it has grown.
    rapidjson::Reader parser_;
    std::string group_;
    std::string name_;
    size_t texts_ = 0;
    bool scalars_ = false;
    std::vector<std::string> extraSpellItems_;
    std::vector<std::string> extraEpisodeItems_;
};

}  // namespace korvel
