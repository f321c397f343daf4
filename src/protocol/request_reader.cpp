#include "protocol/request_reader.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#include <rapidjson/reader.h>

#include "base/assign_text.h"
#include "protocol/plain_json_parser.h"
#include "protocol/scalar_events.h"

namespace korvel {

namespace {

constexpr std::string_view kEpisodesPrefix = "Episodes";
constexpr std::string_view kId = "Id";

// Texts from the request end at their first NUL character. Most texts are a
// few bytes long, and a loop finds the end sooner than a call would.
std::string_view TextOf(const char* text, size_t length) {
    if (length > 32) {
        const void* nul = std::memchr(text, '\0', length);
        return {text, nul ? static_cast<size_t>(static_cast<const char*>(nul) - text) : length};
    }
    for (size_t i = 0; i < length; ++i) {
        if (text[i] == '\0') {
            return {text, i};
        }
    }
    return {text, length};
}

// What the members of the top-level object are to the reader. Each named one
// counts only in its first occurrence, as a lookup by name would find it.
enum class Member { Group, Spell, SpellItems, EpisodeItems, Other };

Member MemberOf(std::string_view key) {
    if (key == "Group") {
        return Member::Group;
    }
    if (key == "Spell") {
        return Member::Spell;
    }
    if (key == "ExtraSpellItems") {
        return Member::SpellItems;
    }
    if (key == "ExtraEpisodeItems") {
        return Member::EpisodeItems;
    }
    return Member::Other;
}

// The containers the reader takes apart; every other container is skipped.
enum class Frame {
    Root,           // the top-level object
    SpellObject,    // "Spell": its members are the spell's fields
    EpisodesArray,  // a spell member named "Episodes…": objects only
    EpisodeObject,  // one episode: its members are the episode's fields
    FieldList,      // an array field: its strings are appended to the list
    NameList,       // "ExtraSpellItems" / "ExtraEpisodeItems": their strings
    // Not containers: where the handler stands when none is open yet (the
    // top-level value), and within one that is skipped.
    Outside,
    Skipped,
};

}  // namespace

// The parser's events, read straight into the records. A handler returning
// false stops the parse: only where the request is then unreadable anyway.
template <RequestReader::Keep keep>
class RequestReader::Handler : public ScalarEvents<Handler<keep>> {
  public:
    Handler(RequestReader& reader, SpellRecord& spell) : reader_(reader), spell_(spell) {}

    // With a nesting limit, the handler stops the parse at a container that
    // would go beyond it, and says so. The plain parser's texts stay valid
    // for the whole parse and hold no NUL (it gives up on every control
    // character): the handler then keeps names where they are instead of
    // copying them, and takes each text whole.
    Handler(RequestReader& reader, SpellRecord& spell, size_t nestingLimit, bool plainTexts = false)
        : Handler(reader, spell) {
        nestingLimit_ = nestingLimit;
        plainTexts_ = plainTexts;
    }
    bool TooDeep() const { return tooDeep_; }

    bool Complete() const { return groupRead_ && spellRead_; }
    // The names and strings seen so far.
    size_t Texts() const { return texts_; }

    // Kept out of line, as it is without the template: inlined into the
    // plain parser's loop, it made a whole read slower.
    [[gnu::noinline]] bool String(const char* text, rapidjson::SizeType length, bool /*copy*/) {
        ++texts_;
        const std::string_view value =
            plainTexts_ ? std::string_view(text, length) : TextOf(text, length);
        switch (current_) {
            case Frame::Skipped:
                return true;
            case Frame::Outside:
                return false;
            case Frame::Root:
                if (member_ == Member::Group) {
                    reader_.group_ = value;
                    groupRead_ = true;
                    return true;
                }
                return member_ != Member::Spell;
            case Frame::SpellObject:
                if (name_.starts_with(kEpisodesPrefix)) {
                    return false;
                }
                if (fields_ || name_ == kId) {
                    AssignText(spell_.Value(name_), value);
                }
                return true;
            case Frame::EpisodeObject:
                if constexpr (fields_) {
                    AssignText(episode_->Value(name_), value);
                }
                return true;
            case Frame::FieldList:
                if constexpr (fields_) {
                    list_->emplace_back(value);
                }
                return true;
            case Frame::NameList:
                if constexpr (fields_) {
                    names_->emplace_back(value);
                }
                return true;
            case Frame::EpisodesArray:
                return false;
        }
        return true;
    }

    bool Key(const char* text, rapidjson::SizeType length, bool /*copy*/) {
        ++texts_;
        if (current_ == Frame::Skipped) {
            return true;
        }
        if (current_ == Frame::Root) {
            // Top-level names are matched whole, NUL characters included.
            member_ = MemberOf({text, length});
            if (!First(member_)) {
                member_ = Member::Other;
            }
        } else {
            if (plainTexts_) {
                name_ = std::string_view(text, length);
            } else {
                name_ = reader_.name_.assign(TextOf(text, length));
            }
        }
        return true;
    }

    bool StartObject() {
        if (!Deeper()) {
            return false;
        }
        switch (current_) {
            case Frame::Skipped:
                ++skipped_;
                return true;
            case Frame::Outside:
                return Push(Frame::Root);
            case Frame::Root:
                if (member_ == Member::Spell) {
                    spellRead_ = true;
                    return Push(Frame::SpellObject);
                }
                return member_ != Member::Group && Skip();
            case Frame::SpellObject:
                return !name_.starts_with(kEpisodesPrefix) && Skip();
            case Frame::EpisodesArray:
                episode_ = &spell_.episodes.emplace_back();
                return Push(Frame::EpisodeObject);
            case Frame::EpisodeObject:
            case Frame::FieldList:
            case Frame::NameList:
                return Skip();
        }
        return Skip();
    }

    bool EndObject(rapidjson::SizeType /*members*/) { return End(); }

    bool StartArray() {
        if (!Deeper()) {
            return false;
        }
        switch (current_) {
            case Frame::Skipped:
                ++skipped_;
                return true;
            case Frame::Outside:
                return false;
            case Frame::Root:
                switch (member_) {
                    case Member::Group:
                    case Member::Spell:
                        return false;
                    case Member::SpellItems:
                        names_ = &reader_.extraSpellItems_;
                        return Push(Frame::NameList);
                    case Member::EpisodeItems:
                        names_ = &reader_.extraEpisodeItems_;
                        return Push(Frame::NameList);
                    case Member::Other:
                        return Skip();
                }
                return Skip();
            case Frame::SpellObject:
                if (name_.starts_with(kEpisodesPrefix)) {
                    return Push(Frame::EpisodesArray);
                }
                if constexpr (fields_) {
                    list_ = &spell_.List(name_);
                }
                return Push(Frame::FieldList);
            case Frame::EpisodeObject:
                if constexpr (fields_) {
                    list_ = &episode_->List(name_);
                }
                return Push(Frame::FieldList);
            case Frame::EpisodesArray:
                return false;
            case Frame::FieldList:
            case Frame::NameList:
                return Skip();
        }
        return Skip();
    }

    bool EndArray(rapidjson::SizeType /*elements*/) { return End(); }

    // A number, true, false or null: read nowhere, and wrong where a string,
    // an object or an array is required.
    bool Scalar() {
        reader_.scalars_ = true;
        switch (current_) {
            case Frame::Skipped:
                return true;
            case Frame::Outside:
                return false;
            case Frame::Root:
                return member_ != Member::Group && member_ != Member::Spell;
            case Frame::SpellObject:
                return !name_.starts_with(kEpisodesPrefix);
            case Frame::EpisodesArray:
                return false;
            case Frame::EpisodeObject:
            case Frame::FieldList:
            case Frame::NameList:
                return true;
        }
        return true;
    }

  private:
    // Whether this is the first member of its name; marks it seen.
    bool First(Member member) {
        if (member == Member::Other) {
            return true;
        }
        const auto index = static_cast<size_t>(member);
        const bool first = !seen_[index];
        seen_[index] = true;
        return first;
    }

    // Whether one more open container stays within the nesting limit.
    bool Deeper() {
        if (depth_ + skipped_ >= nestingLimit_) {
            tooDeep_ = true;
            return false;
        }
        return true;
    }

    bool Push(Frame frame) {
        frames_[depth_++] = frame;
        current_ = frame;
        return true;
    }

    bool Skip() {
        skipped_ = 1;
        current_ = Frame::Skipped;
        return true;
    }

    bool End() {
        if (skipped_ > 0) {
            if (--skipped_ == 0) {
                current_ = frames_[depth_ - 1];
            }
        } else {
            --depth_;
            current_ = depth_ == 0 ? Frame::Outside : frames_[depth_ - 1];
        }
        return true;
    }

    RequestReader& reader_;
    SpellRecord& spell_;
    // All fields are kept, not only the outline; fixed at compile time, so
    // that a whole read pays nothing for the choice.
    static constexpr bool fields_ = keep == Keep::Fields;
    // The containers being read, outermost first; never deeper than this.
    std::array<Frame, 5> frames_{};
    size_t depth_ = 0;
    // Open containers inside one that is skipped.
    size_t skipped_ = 0;
    // What every event looks at first: the innermost container being read,
    // Skipped within a skipped one, Outside before the first.
    Frame current_ = Frame::Outside;
    size_t texts_ = 0;
    Member member_ = Member::Other;
    std::array<bool, 4> seen_{};
    bool groupRead_ = false;
    bool spellRead_ = false;
    size_t nestingLimit_ = SIZE_MAX;
    bool tooDeep_ = false;
    // The name of the field whose value comes next: in the request, or in
    // the reader's buffer, kept with its capacity from request to request.
    std::string_view name_;
    bool plainTexts_ = false;
    EpisodeRecord* episode_ = nullptr;  // the one being read
    std::vector<std::string>* list_ = nullptr;
    std::vector<std::string>* names_ = nullptr;
};

bool RequestReader::Read(const char* text, SpellRecord& spell, Keep keep) {
    return keep == Keep::Fields ? ReadKeeping<Keep::Fields>(text, spell)
                                : ReadKeeping<Keep::Outline>(text, spell);
}

template <RequestReader::Keep keep>
bool RequestReader::ReadKeeping(const char* text, SpellRecord& spell) {
    // Most requests are plain JSON, which the plain parser reads without
    // copying each text out first. Whatever it gives up on (escapes, rarer
    // numbers, errors, deep nesting, a shape the handler refuses) is read
    // again from the start by RapidJSON's parsers. Its recursive parser is
    // the faster, but its stack grows with the nesting of the input. It
    // reads requests nested no deeper than kRecursiveNesting (real ones are
    // five deep); a deeper one is read again by the iterative parser, whose
    // stack is on the heap, so that no input can exhaust the caller's stack.
    Start();
    {
        Handler<keep> plain(*this, spell, kRecursiveNesting, true);
        const bool parsed = PlainJsonParser<Handler<keep>>(text, plain, kRecursiveNesting).Parse();
        texts_ = plain.Texts();
        if (parsed) {
            return plain.Complete();
        }
    }
    spell.Clear();
    Start();
    {
        Handler<keep> shallow(*this, spell, kRecursiveNesting);
        rapidjson::StringStream stream(text);
        const rapidjson::ParseResult result = parser_.Parse(stream, shallow);
        texts_ = shallow.Texts();
        if (!shallow.TooDeep()) {
            return !result.IsError() && shallow.Complete();
        }
    }
    spell.Clear();
    Start();
    Handler<keep> handler(*this, spell);
    rapidjson::StringStream stream(text);
    const rapidjson::ParseResult result =
        parser_.Parse<rapidjson::kParseIterativeFlag>(stream, handler);
    texts_ = handler.Texts();
    return !result.IsError() && handler.Complete();
}

void RequestReader::Start() {
    group_.clear();
    texts_ = 0;
    scalars_ = false;
    extraSpellItems_.clear();
    extraEpisodeItems_.clear();
}

}  // namespace korvel
