#include "protocol/request_reader.h"

#include <cstring>
#include <string_view>

#include <rapidjson/document.h>

namespace korvel {

namespace {

constexpr std::string_view kEpisodesPrefix = "Episodes";

// Texts from the request end at their first NUL character.
std::string_view TextOf(const rapidjson::Value& value) {
    const char* text = value.GetString();
    const size_t length = value.GetStringLength();
    const void* nul = std::memchr(text, '\0', length);
    return {text, nul ? static_cast<size_t>(static_cast<const char*>(nul) - text) : length};
}

// A string member sets the field; an array member appends its strings to the
// list of that name, which exists afterwards even when no element was a
// string. Members of other types are ignored.
void ReadField(std::string_view name, const rapidjson::Value& value, FieldRecord& record) {
    if (value.IsString()) {
        record.Value(name) = TextOf(value);
    } else if (value.IsArray()) {
        std::vector<std::string>& list = record.List(name);
        for (const auto& element : value.GetArray()) {
            if (element.IsString()) {
                list.emplace_back(TextOf(element));
            }
        }
    }
}

bool IsArrayOfObjects(const rapidjson::Value& value) {
    if (!value.IsArray()) {
        return false;
    }
    for (const auto& element : value.GetArray()) {
        if (!element.IsObject()) {
            return false;
        }
    }
    return true;
}

void ReadEpisodes(const rapidjson::Value& array, SpellRecord& spell) {
    spell.episodes.reserve(spell.episodes.size() + array.Size());
    for (const auto& element : array.GetArray()) {
        EpisodeRecord& episode = spell.episodes.emplace_back();
        for (const auto& member : element.GetObject()) {
            ReadField(TextOf(member.name), member.value, episode);
        }
    }
}

// The first member of that exact name, or null.
const rapidjson::Value* FindMember(const rapidjson::Value& object, const char* key) {
    auto it = object.FindMember(key);
    return it != object.MemberEnd() ? &it->value : nullptr;
}

void ReadNames(const rapidjson::Value& document, const char* key, std::vector<std::string>& names) {
    const rapidjson::Value* member = FindMember(document, key);
    if (member == nullptr || !member->IsArray()) {
        return;
    }
    for (const auto& element : member->GetArray()) {
        if (element.IsString()) {
            names.emplace_back(TextOf(element));
        }
    }
}

}  // namespace

bool RequestReader::Read(const char* text, SpellRecord& spell) {
    rapidjson::Document document;
    // Iterative parsing keeps deeply nested input from exhausting the stack.
    document.Parse<rapidjson::kParseIterativeFlag>(text);
    if (document.HasParseError() || !document.IsObject()) {
        return false;
    }

    const rapidjson::Value* group = FindMember(document, "Group");
    if (group == nullptr || !group->IsString()) {
        return false;
    }
    const rapidjson::Value* spellMember = FindMember(document, "Spell");
    if (spellMember == nullptr || !spellMember->IsObject()) {
        return false;
    }
    // Check the whole shape before reading, so that nothing half-read is
    // ever processed.
    const rapidjson::Value& spellObject = *spellMember;
    for (const auto& member : spellObject.GetObject()) {
        if (TextOf(member.name).starts_with(kEpisodesPrefix) && !IsArrayOfObjects(member.value)) {
            return false;
        }
    }

    // "MaxErrors" may be present; every error is reported whatever it says.

    group_ = TextOf(*group);
    for (const auto& member : spellObject.GetObject()) {
        const std::string_view name = TextOf(member.name);
        if (name.starts_with(kEpisodesPrefix)) {
            ReadEpisodes(member.value, spell);
        } else {
            ReadField(name, member.value, spell);
        }
    }
    ReadNames(document, "ExtraSpellItems", extraSpellItems_);
    ReadNames(document, "ExtraEpisodeItems", extraEpisodeItems_);
    return true;
}

}  // namespace korvel
