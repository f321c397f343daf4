#include "cli/request_line.h"

#include <cstdint>
#include <cstring>
#include <optional>

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include "base/field_record.h"
#include "protocol/request_reader.h"

namespace korvel::cli {

namespace {

constexpr std::string_view kEpisodesPrefix = "Episodes";

const char* TypeName(const rapidjson::Value& value) {
    switch (value.GetType()) {
        case rapidjson::kNullType:
            return "null";
        case rapidjson::kFalseType:
        case rapidjson::kTrueType:
            return "a boolean";
        case rapidjson::kObjectType:
            return "an object";
        case rapidjson::kArrayType:
            return "an array";
        case rapidjson::kStringType:
            return "a string";
        case rapidjson::kNumberType:
            return "a number";
    }
    return "a value";
}

std::string_view NameOf(const rapidjson::Value& name) {
    return {name.GetString(), name.GetStringLength()};
}

// What keeps a spell object from being read; empty when it can be.
std::string SpellProblem(const rapidjson::Value& spell, uint64_t& episodes) {
    for (const auto& member : spell.GetObject()) {
        const std::string_view name = NameOf(member.name);
        if (!name.starts_with(kEpisodesPrefix)) {
            continue;
        }
        if (!member.value.IsArray()) {
            return "\"" + std::string(name) + "\" is " + TypeName(member.value) +
                   ", not an array of episode objects";
        }
        uint64_t index = 0;
        for (const auto& element : member.value.GetArray()) {
            if (!element.IsObject()) {
                return "element " + std::to_string(index) + " of \"" + std::string(name) +
                       "\" is " + TypeName(element) + ", not an episode object";
            }
            ++index;
        }
        episodes += member.value.Size();
    }
    return {};
}

std::string NotUtf8Problem(size_t offset) {
    return "not valid JSON: the text is not UTF-8 (column " + std::to_string(offset + 1) + ")";
}

// Walks a request's JSON text for what the plug-in reads without a word:
// bytes that are not UTF-8, and numbers where it takes only strings (the
// members of the spell and of its episodes, and the elements of their
// arrays), which it skips as if the field were not there.
class TextScan : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, TextScan> {
  public:
    // Where the text first holds bytes that are not UTF-8, if it does; the
    // number values into numbers.
    std::optional<size_t> Scan(std::string_view text,
                               std::vector<RequestLine::NumberValue>& numbers) {
        thread_local rapidjson::Reader reader;
        places_.clear();
        spellSeen_ = false;
        numbers_ = &numbers;
        rapidjson::MemoryStream bytes(text.data(), text.size());
        const rapidjson::ParseResult result =
            reader.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag |
                         rapidjson::kParseNumbersAsStringsFlag>(bytes, *this);
        if (result.Code() == rapidjson::kParseErrorStringInvalidEncoding) {
            return result.Offset();
        }
        return std::nullopt;
    }

    bool Default() {
        Opened(false, false);
        return true;
    }
    bool RawNumber(const char* text, rapidjson::SizeType length, bool /*copy*/) {
        if (!places_.empty()) {
            const Place place = places_.back();
            if (place == Place::kField) {
                Record(field_, {text, length}, true);
            } else if ((place == Place::kSpell && !key_.starts_with(kEpisodesPrefix)) ||
                       place == Place::kEpisode) {
                Record(key_, {text, length}, false);
            }
        }
        return true;
    }
    bool StartObject() {
        places_.push_back(Opened(true, true));
        return true;
    }
    bool StartArray() {
        places_.push_back(Opened(true, false));
        return true;
    }
    bool Key(const char* text, rapidjson::SizeType length, bool /*copy*/) {
        // The plug-in takes a name up to its first NUL character.
        const std::string_view name(text, length);
        key_.assign(name.substr(0, name.find('\0')));
        return true;
    }
    bool EndObject(rapidjson::SizeType /*members*/) {
        places_.pop_back();
        return true;
    }
    bool EndArray(rapidjson::SizeType /*elements*/) {
        places_.pop_back();
        return true;
    }

  private:
    // What a JSON value is to the plug-in's reader.
    enum class Place { kTop, kSpell, kEpisodes, kEpisode, kField, kOther };

    // The place of a value that starts now, after key_ in an object.
    Place Opened(bool container, bool object) {
        if (places_.empty()) {
            return object ? Place::kTop : Place::kOther;
        }
        switch (places_.back()) {
            case Place::kTop:
                // The first "Spell" counts, whatever it holds.
                if (key_ == "Spell" && !spellSeen_) {
                    spellSeen_ = true;
                    return object ? Place::kSpell : Place::kOther;
                }
                return Place::kOther;
            case Place::kSpell:
                if (container && !object && key_.starts_with(kEpisodesPrefix)) {
                    return Place::kEpisodes;
                }
                [[fallthrough]];
            case Place::kEpisode:
                if (container && !object) {
                    field_ = key_;
                    return Place::kField;
                }
                return Place::kOther;
            case Place::kEpisodes:
                return object ? Place::kEpisode : Place::kOther;
            case Place::kField:
            case Place::kOther:
                break;
        }
        return Place::kOther;
    }

    void Record(const std::string& field, std::string_view text, bool inList) {
        if (field.empty()) {
            return;  // no field anyone means
        }
        for (const RequestLine::NumberValue& known : *numbers_) {
            if (known.field == field) {
                return;
            }
        }
        numbers_->push_back({field, std::string(text), inList});
    }

    std::vector<Place> places_;
    std::string key_;
    std::string field_;  // the list field whose array is open
    bool spellSeen_ = false;
    std::vector<RequestLine::NumberValue>* numbers_ = nullptr;
};

// Whether every byte of the text is ASCII, looked at a word at a time.
bool Ascii(std::string_view text) {
    uint64_t bits = 0;
    size_t at = 0;
    for (; at + sizeof bits <= text.size(); at += sizeof bits) {
        uint64_t word;
        std::memcpy(&word, text.data() + at, sizeof word);
        bits |= word;
    }
    for (; at < text.size(); ++at) {
        bits |= static_cast<unsigned char>(text[at]);
    }
    return (bits & 0x8080808080808080ULL) == 0;
}

// The text's bytes that are not UTF-8, and its numbers where strings belong.
// scalars: whether the text may hold a number at all; an ASCII text without
// one holds nothing the scan reports, and most requests are such.
std::optional<size_t> ScanText(std::string_view text,
                               std::vector<RequestLine::NumberValue>& numbers, bool scalars) {
    if (!scalars && Ascii(text)) {
        return std::nullopt;
    }
    thread_local TextScan scan;
    return scan.Scan(text, numbers);
}

// Whether the plug-in's own reader takes the text as a request; the group
// and the episode count as it reads them, and whether the text holds a
// number, true, false or null.
bool ReadByThePlugin(RequestLine& judged, bool& scalars) {
    thread_local RequestReader reader;
    thread_local SpellRecord spell;
    spell.Clear();
    const bool read = reader.Read(judged.request.c_str(), spell, RequestReader::Keep::Outline);
    if (read) {
        judged.group = reader.Group();
        judged.episodes = spell.episodes.size();
        scalars = reader.HeldScalars();
        const std::string* id = spell.FindValue("Id");
        judged.spellId = id != nullptr ? *id : std::string();
    }
    if (reader.WasLarge()) {
        spell.Release();
    }
    return read;
}

}  // namespace

RequestLine RequestLine::Judge(std::string_view line, std::string_view mode) {
    // Most lines are requests as they stand: read by the plug-in's reader,
    // they only need their bytes checked, without building a document. A
    // line with a NUL byte is left to the explanation below, which reports it.
    if (std::memchr(line.data(), '\0', line.size()) == nullptr) {
        RequestLine judged;
        judged.request = line;
        bool scalars = true;
        if (ReadByThePlugin(judged, scalars)) {
            if (const std::optional<size_t> offset = ScanText(line, judged.numberValues, scalars)) {
                judged.problem = NotUtf8Problem(*offset);
                judged.textProblem_ = true;
                judged.numberValues.clear();
            }
            return judged;
        }
    }
    // What the line's text holds that the plug-in reads without a word (the
    // part after a NUL byte is lost, bytes that are not UTF-8 are kept as
    // they are) is reported whatever the plug-in makes of it.
    RequestLine judged = Explain(line, mode);
    if (judged.textProblem_) {
        return judged;
    }
    // The plug-in's reader decides what is a request; the explanation above
    // only says why a line is not one.
    bool scalars = true;
    if (ReadByThePlugin(judged, scalars)) {
        judged.problem.clear();
        ScanText(judged.request, judged.numberValues, scalars);
    } else if (judged.problem.empty()) {
        judged.problem = "not a request: the plug-in cannot read it as one";
        judged.episodes = 0;
    }
    return judged;
}

RequestLine RequestLine::Refused(std::string_view line, std::string_view mode, std::string reason) {
    RequestLine judged = Judge(line, mode);
    judged.problem = std::move(reason);
    judged.textProblem_ = true;
    return judged;
}

RequestLine RequestLine::Explain(std::string_view line, std::string_view mode) {
    RequestLine result;
    result.request = line;

    if (line.find_first_not_of(" \t\r") == std::string_view::npos) {
        result.problem = "empty line, not a request";
        return result;
    }
    // The plug-in reads the request up to its first NUL byte.
    if (std::memchr(line.data(), '\0', line.size()) != nullptr) {
        result.problem = "the line contains a NUL byte";
        result.textProblem_ = true;
        return result;
    }
    // Skipped at the start of an input; elsewhere it is no JSON.
    if (line.starts_with("\xEF\xBB\xBF")) {
        result.problem = "not valid JSON: the line begins with a byte-order mark (U+FEFF)";
        return result;
    }
    rapidjson::Document document;
    document.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag>(
        line.data(), line.size());
    if (document.HasParseError() &&
        document.GetParseError() == rapidjson::kParseErrorStringInvalidEncoding) {
        result.problem = NotUtf8Problem(document.GetErrorOffset());
        result.textProblem_ = true;
        return result;
    }
    if (document.HasParseError()) {
        result.problem = std::string("not valid JSON: ") +
                         rapidjson::GetParseError_En(document.GetParseError()) + " (column " +
                         std::to_string(document.GetErrorOffset() + 1) + ")";
        return result;
    }
    if (!document.IsObject()) {
        result.problem = std::string("not a request: the line is JSON ") + TypeName(document) +
                         ", not an object";
        return result;
    }

    const auto group = document.FindMember("Group");
    const auto spell = document.FindMember("Spell");
    const bool hasGroup = group != document.MemberEnd();
    const bool hasSpell = spell != document.MemberEnd();
    const rapidjson::Value& spellObject = hasSpell ? spell->value : document;
    if (spellObject.IsObject()) {
        if (const auto id = spellObject.FindMember("Id");
            id != spellObject.MemberEnd() && id->value.IsString()) {
            result.spellId.assign(id->value.GetString(), id->value.GetStringLength());
        }
    }
    if (!hasGroup && !hasSpell && !mode.empty()) {
        // A bare spell: the line itself is the "Spell" object.
        if (std::string problem = SpellProblem(document, result.episodes); !problem.empty()) {
            result.problem = "not a spell: " + problem;
            return result;
        }
        result.group = mode;
        result.request = std::string("{\"Group\":\"") + std::string(mode) + "\",\"Spell\":";
        result.request.append(line);
        result.request += '}';
        return result;
    }
    if (!hasGroup) {
        result.problem = "not a request: it has no \"Group\" member";
        if (!hasSpell && mode.empty()) {
            result.problem += " (for bare spells give --mode APC or --mode NAC)";
        }
        return result;
    }
    if (!group->value.IsString()) {
        result.problem =
            std::string("not a request: \"Group\" is ") + TypeName(group->value) + ", not a string";
        return result;
    }
    result.group.assign(group->value.GetString(), group->value.GetStringLength());
    if (!hasSpell) {
        result.problem = "not a request: it has no \"Spell\" member";
        return result;
    }
    if (!spell->value.IsObject()) {
        result.problem = std::string("not a request: \"Spell\" is ") + TypeName(spell->value) +
                         ", not an object";
        return result;
    }
    if (std::string problem = SpellProblem(spell->value, result.episodes); !problem.empty()) {
        result.problem = "not a request: " + problem;
    }
    return result;
}

}  // namespace korvel::cli
