#include "cli/response_facts.h"

#include <cstdint>
#include <utility>

#include <rapidjson/reader.h>
#include <boost/container/small_vector.hpp>

namespace korvel::cli {

// The facts from the reader's events. A member counts where a lookup of its
// name would find it: the first of that name in its object. Everything else
// is passed over, however deep it is nested.
class ResponseFacts::Reader : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Reader> {
  public:
    explicit Reader(ResponseFacts& facts) : facts_(facts) {}

    // Completes the facts once the whole text has been read as JSON.
    void Finish() {
        facts_.answered_ = top_ && !topEmpty_;
        if (!facts_.answered_) {
            facts_.success_ = false;
            facts_.episodes_.clear();
            facts_.errors_.clear();
            return;
        }
        // Without a spell-level dominant service line, the first episode's
        // fields stand for the spell's, if there is an episode.
        const bool fromEpisode = !spellLevel_ && !facts_.episodes_.empty();
        facts_.serviceLine_ = fromEpisode ? episodeLine_ : spellLine_;
        facts_.programme_ = fromEpisode ? episodeProgramme_ : spellProgramme_;
        facts_.errors_.insert(facts_.errors_.begin(), spellErrors_.begin(), spellErrors_.end());
    }

    bool StartObject() {
        if (depth_ == 0) {
            top_ = true;
            Open(Place::kTop);
        } else {
            Open(Take(Kind::kObject));
        }
        return true;
    }
    bool EndObject(rapidjson::SizeType members) {
        if (depth_ == 1 && top_) {
            topEmpty_ = members == 0;
        }
        --depth_;
        return true;
    }
    bool StartArray() {
        Open(depth_ == 0 ? Place::kOther : Take(Kind::kArray));
        return true;
    }
    bool EndArray(rapidjson::SizeType /*elements*/) {
        --depth_;
        return true;
    }
    bool Key(const char* text, rapidjson::SizeType length, bool /*copy*/) {
        key_ = std::string_view(text, length);
        return true;
    }
    bool String(const char* text, rapidjson::SizeType length, bool /*copy*/) {
        Take(Kind::kText, std::string_view(text, length));
        return true;
    }
    bool Bool(bool value) {
        Take(value ? Kind::kTrue : Kind::kOther);
        return true;
    }
    bool Default() {
        Take(Kind::kOther);
        return true;
    }

  private:
    // Where a value stands.
    enum class Place : uint8_t {
        kTop,           // a member of the response object
        kErrors,        // an element of a counted "Errors"
        kError,         // a member of one error object
        kEpisodes,      // an element of the counted "Episodes"
        kEpisode,       // a member of one episode object
        kServiceLines,  // an element of an episode's counted "ServiceLine"
        kOther,         // anything else
    };

    // What a value is.
    enum class Kind : uint8_t { kText, kTrue, kOther, kObject, kArray };

    // The member names that count, as bits of the names an object has met:
    // only the first member of each name counts.
    enum Name : uint16_t {
        kNone = 0,
        kSuccess = 1,
        kErrors = 2,
        kDominantLine = 4,
        kProgramme = 8,
        kEpisodes = 16,
        kServiceLine = 32,
        kField = 64,
        kMessage = 128,
        kValue = 256,
        kIndex = 512,
    };
    struct Level {
        Place place;    // of the values inside this container
        uint16_t seen;  // the names met, when it is an object
    };

    static Name NameOf(std::string_view key) {
        static constexpr std::pair<std::string_view, Name> kNames[] = {
            {"Success", kSuccess},
            {"Errors", kErrors},
            {"DominantServiceLine", kDominantLine},
            {"DominantNpoc", kProgramme},
            {"Episodes", kEpisodes},
            {"ServiceLine", kServiceLine},
            {"Field", kField},
            {"Message", kMessage},
            {"Value", kValue},
            {"Index", kIndex},
        };
        for (const auto& [text, name] : kNames) {
            if (key == text) {
                return name;
            }
        }
        return kNone;
    }

    Place Here() const { return depth_ == 0 ? Place::kOther : levels_[depth_ - 1].place; }

    void Open(Place inside) {
        if (depth_ == levels_.size()) {
            levels_.emplace_back();
        }
        levels_[depth_++] = Level{inside, 0};
    }

    // Takes the value that starts now; for a container, the place of the
    // values inside it.
    Place Take(Kind kind, std::string_view text = {}) {
        switch (Here()) {
            case Place::kTop:
            case Place::kEpisode:
            case Place::kError:
                return Member(kind, kind == Kind::kText ? text : std::string_view());
            case Place::kErrors:
                if (kind != Kind::kObject) {
                    break;
                }
                errorsTo_->emplace_back();
                return Place::kError;
            case Place::kEpisodes:
                if (kind != Kind::kObject) {
                    break;
                }
                facts_.episodes_.emplace_back();
                return Place::kEpisode;
            case Place::kServiceLines:
                if (kind == Kind::kText) {
                    facts_.episodes_.back().serviceLines.push_back(text);
                }
                break;
            case Place::kOther:
                break;
        }
        return Place::kOther;
    }

    // A member named key_ of the response, of an episode or of an error;
    // text: its value if it is a text, else empty.
    Place Member(Kind kind, std::string_view text) {
        const Place here = Here();
        const Name name = NameOf(key_);
        // Any member of that name makes the dominant service line the spell's.
        if (here == Place::kTop && name == kDominantLine) {
            spellLevel_ = true;
        }
        uint16_t& seen = levels_[depth_ - 1].seen;
        if (name == kNone || (seen & name) != 0) {
            return Place::kOther;
        }
        seen |= name;
        const bool array = kind == Kind::kArray;
        switch (here) {
            case Place::kTop:
                switch (name) {
                    case kSuccess:
                        facts_.success_ = kind == Kind::kTrue;
                        break;
                    case kErrors:
                        errorsTo_ = &spellErrors_;
                        return array ? Place::kErrors : Place::kOther;
                    case kEpisodes:
                        return array ? Place::kEpisodes : Place::kOther;
                    case kDominantLine:
                        spellLine_ = text;
                        break;
                    case kProgramme:
                        spellProgramme_ = text;
                        break;
                    default:
                        break;
                }
                break;
            case Place::kEpisode: {
                // The first episode's fields may stand for the spell's.
                const bool firstEpisode = facts_.episodes_.size() == 1;
                switch (name) {
                    case kSuccess:
                        facts_.episodes_.back().success = kind == Kind::kTrue;
                        break;
                    case kErrors:
                        errorsTo_ = &facts_.errors_;
                        return array ? Place::kErrors : Place::kOther;
                    case kServiceLine:
                        return array ? Place::kServiceLines : Place::kOther;
                    case kDominantLine:
                        episodeLine_ = firstEpisode ? text : episodeLine_;
                        break;
                    case kProgramme:
                        episodeProgramme_ = firstEpisode ? text : episodeProgramme_;
                        break;
                    default:
                        break;
                }
                break;
            }
            case Place::kError: {
                Error& error = errorsTo_->back();
                switch (name) {
                    case kField:
                        error.field = text;
                        break;
                    case kMessage:
                        error.message = text;
                        break;
                    case kValue:
                        error.value = text;
                        break;
                    case kIndex:
                        error.index = text;
                        break;
                    default:
                        break;
                }
                break;
            }
            default:
                break;
        }
        return Place::kOther;
    }

    ResponseFacts& facts_;
    boost::container::small_vector<Level, 16> levels_;
    size_t depth_ = 0;
    std::string_view key_;
    bool top_ = false;
    bool topEmpty_ = true;
    bool spellLevel_ = false;
    std::string_view spellLine_, spellProgramme_, episodeLine_, episodeProgramme_;
    std::vector<Error> spellErrors_;
    std::vector<Error>* errorsTo_ = nullptr;
};

ResponseFacts::ResponseFacts(std::string_view response) : text_(response) {
    Reader facts(*this);
    rapidjson::InsituStringStream stream(text_.data());
    rapidjson::Reader reader;
    if (reader.Parse<rapidjson::kParseInsituFlag>(stream, facts).IsError()) {
        success_ = false;
        errors_.clear();
        episodes_.clear();
        return;
    }
    facts.Finish();
}

}  // namespace korvel::cli
