#include "cli/response_facts.h"

#include <cstdint>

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
        Open(true);
        return true;
    }
    bool EndObject(rapidjson::SizeType members) {
        if (depth_ == 1 && top_) {
            topEmpty_ = members == 0;
        }
        Close();
        return true;
    }
    bool StartArray() {
        Open(false);
        return true;
    }
    bool EndArray(rapidjson::SizeType /*elements*/) {
        Close();
        return true;
    }
    bool Key(const char* text, rapidjson::SizeType length, bool /*copy*/) {
        key_ = std::string_view(text, length);
        return true;
    }
    bool String(const char* text, rapidjson::SizeType length, bool /*copy*/) {
        const std::string_view value(text, length);
        switch (Here()) {
            case Place::kTop:
                TopValue(value, false);
                break;
            case Place::kError:
                ErrorValue(value);
                break;
            case Place::kEpisode:
                EpisodeValue(value, false);
                break;
            case Place::kServiceLines:
                facts_.episodes_.back().serviceLines.push_back(value);
                break;
            default:
                break;
        }
        return true;
    }
    bool Bool(bool value) {
        Scalar(value);
        return true;
    }
    bool Default() {
        Scalar(false);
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

    // The names of an object's members met so far: only the first member of
    // each name counts.
    enum Name : uint16_t {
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

    Place Here() const { return depth_ == 0 ? Place::kOther : levels_[depth_ - 1].place; }

    // Whether the member named key_ is the first of its name in the object at
    // hand, marking it met.
    bool First(Name name) {
        Level& level = levels_[depth_ - 1];
        const bool first = (level.seen & name) == 0;
        level.seen |= name;
        return first;
    }

    void Open(bool object) {
        Place inside = Place::kOther;
        if (depth_ == 0) {
            top_ = object;
            inside = object ? Place::kTop : Place::kOther;
        } else {
            switch (Here()) {
                case Place::kTop:
                    if (key_ == "Errors" && First(kErrors) && !object) {
                        inside = Place::kErrors;
                        errorsTo_ = &spellErrors_;
                    } else if (key_ == "Episodes" && First(kEpisodes) && !object) {
                        inside = Place::kEpisodes;
                    } else {
                        TopValue({}, true);
                    }
                    break;
                case Place::kErrors:
                    if (object) {
                        inside = Place::kError;
                        errorsTo_->emplace_back();
                    }
                    break;
                case Place::kEpisodes:
                    if (object) {
                        inside = Place::kEpisode;
                        facts_.episodes_.emplace_back();
                    }
                    break;
                case Place::kEpisode:
                    if (key_ == "Errors" && First(kErrors) && !object) {
                        inside = Place::kErrors;
                        errorsTo_ = &facts_.errors_;
                    } else if (key_ == "ServiceLine" && First(kServiceLine) && !object) {
                        inside = Place::kServiceLines;
                    } else {
                        EpisodeValue({}, true);
                    }
                    break;
                case Place::kError:
                    ErrorValue({});
                    break;
                default:
                    break;
            }
        }
        if (depth_ == levels_.size()) {
            levels_.emplace_back();
        }
        levels_[depth_++] = Level{inside, 0};
    }

    void Close() { --depth_; }

    // A number, true, false or null.
    void Scalar(bool isTrue) {
        switch (Here()) {
            case Place::kTop:
                if (key_ == "Success") {
                    if (First(kSuccess)) {
                        facts_.success_ = isTrue;
                    }
                } else {
                    TopValue({}, true);
                }
                break;
            case Place::kError:
                ErrorValue({});
                break;
            case Place::kEpisode:
                if (key_ == "Success") {
                    if (First(kSuccess)) {
                        facts_.episodes_.back().success = isTrue;
                    }
                } else {
                    EpisodeValue({}, true);
                }
                break;
            default:
                break;
        }
    }

    // A member of the response; notString: a value that is no text.
    void TopValue(std::string_view value, bool notString) {
        if (key_ == "DominantServiceLine") {
            spellLevel_ = true;
            if (First(kDominantLine)) {
                spellLine_ = notString ? std::string_view() : value;
            }
        } else if (key_ == "DominantNpoc") {
            if (First(kProgramme)) {
                spellProgramme_ = notString ? std::string_view() : value;
            }
        } else if (key_ == "Success") {
            First(kSuccess);
        } else if (key_ == "Errors") {
            First(kErrors);
        } else if (key_ == "Episodes") {
            First(kEpisodes);
        }
    }

    // A member of an episode.
    void EpisodeValue(std::string_view value, bool notString) {
        const bool firstEpisode = facts_.episodes_.size() == 1;
        if (key_ == "DominantServiceLine") {
            if (First(kDominantLine) && firstEpisode) {
                episodeLine_ = notString ? std::string_view() : value;
            }
        } else if (key_ == "DominantNpoc") {
            if (First(kProgramme) && firstEpisode) {
                episodeProgramme_ = notString ? std::string_view() : value;
            }
        } else if (key_ == "Success") {
            First(kSuccess);
        } else if (key_ == "Errors") {
            First(kErrors);
        } else if (key_ == "ServiceLine") {
            First(kServiceLine);
        }
    }

    // A member of an error: its text if it is one, else nothing.
    void ErrorValue(std::string_view value) {
        Error& error = errorsTo_->back();
        if (key_ == "Field") {
            if (First(kField)) {
                error.field = value;
            }
        } else if (key_ == "Message") {
            if (First(kMessage)) {
                error.message = value;
            }
        } else if (key_ == "Value") {
            if (First(kValue)) {
                error.value = value;
            }
        } else if (key_ == "Index") {
            if (First(kIndex)) {
                error.index = value;
            }
        }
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
