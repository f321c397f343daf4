#pragma once

#include <string_view>
#include <vector>

#include <rapidjson/document.h>

namespace korvel::cli {

// What the run summary and the comparison of two releases read from one
// response of the plug-in, parsed once. The texts point into the parsed
// response and live as long as this object.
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
    bool success() const { return success_; }
    // The spell's dominant service line and programme of care; a mode that
    // reports no spell-level fields (NAC) reports them on its one episode.
    std::string_view serviceLine() const { return serviceLine_; }
    std::string_view programme() const { return programme_; }
    // The spell's errors, then each episode's, in order.
    const std::vector<Error>& errors() const { return errors_; }
    const std::vector<Episode>& episodes() const { return episodes_; }

  private:
    rapidjson::Document document_;
    bool answered_ = false;
    bool success_ = false;
    std::string_view serviceLine_, programme_;
    std::vector<Error> errors_;
    std::vector<Episode> episodes_;
};

}  // namespace korvel::cli
