#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvel::cli {

// What the run summary and the comparison of two releases read from one
// response of the plug-in, in one pass over its text without building a
// document. The texts point into this object's copy of the response and live
// as long as it does.
class ResponseFacts {
  public:
    struct Error {
        std::string_view field, message, value, index;
        bool operator==(const Error&) const = default;
    };
    struct Episode {
        bool success = false;
        std::vector<std::string_view> serviceLines;
        bool operator==(const Episode&) const = default;
    };

    explicit ResponseFacts(std::string_view response);
    ResponseFacts(const ResponseFacts&) = delete;
    ResponseFacts& operator=(const ResponseFacts&) = delete;

    // False for "{}" and for anything that is not a JSON object.
    bool answered() const { return answered_; }
    // Whether the response's first "Success" member is true.
    bool success() const { return success_; }
    // The spell's dominant service line and programme of care; a mode that
    // reports no spell-level fields (NAC) reports them on its one episode.
    std::string_view serviceLine() const { return serviceLine_; }
    std::string_view programme() const { return programme_; }
    // The spell's errors, then each episode's, in order.
    const std::vector<Error>& errors() const { return errors_; }
    const std::vector<Episode>& episodes() const { return episodes_; }

  private:
    class Reader;

    std::string text_;  // parsed in place: the texts above point into it
    bool answered_ = false;
    bool success_ = false;
    std::string_view serviceLine_, programme_;
    std::vector<Error> errors_;
    std::vector<Episode> episodes_;
};

}  // namespace korvel::cli
