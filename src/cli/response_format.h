#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::cli {

struct RequestLine;

// How the responses are written: as JSON Lines, one response per line as the
// plug-in gives it, or as CSV with one row per episode.
class ResponseFormat {
  public:
    virtual ~ResponseFormat() = default;

    // What the output begins with.
    virtual std::string Header() const = 0;
    // Appends the response to the request (which the plug-in answered with
    // "{}" when it could not group it at all).
    virtual void Append(std::string& out, std::string_view response,
                        const RequestLine& request) const = 0;

    // format: "jsonl", "csv", or empty: CSV when the output file's name ends
    // in .csv. The extra items name the CSV columns after the fixed ones.
    // Throws SetupError for another format.
    static std::unique_ptr<ResponseFormat> Make(const std::string& format,
                                                const std::string& output,
                                                const std::vector<std::string>& extraSpellItems,
                                                const std::vector<std::string>& extraEpisodeItems);
};

}  // namespace korvel::cli
