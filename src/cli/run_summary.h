#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

namespace korvel::cli {

class ResponseFacts;

// What a grouping run did, gathered line by line from the requests and the
// plug-in's responses, and shown at the end on standard error and, with
// --summary, as a JSON file. Each batch of lines gathers its own, which are
// merged into the run's in input order.
class RunSummary {
  public:
    // A line that was a request: its episode count, the response, and
    // whether it gave a field a number where the plug-in reads strings.
    void AddRequest(uint64_t episodes, std::string_view response, bool numberValues = false);
    // The same with the response parsed already.
    void AddRequest(uint64_t episodes, const ResponseFacts& response, bool numberValues = false);
    // A request whose answer was too long to report.
    void AddTooLong(uint64_t episodes) {
        ++lines_, ++spells_, ++tooLong_, episodes_ += episodes;
        ++episodesPerSpell_[episodes];
    }
    // A line that was not a request.
    void AddNonRequest() { ++lines_, ++notRequests_; }
    // Problems of the input reported on requests that were still grouped
    // (a spell whose rows another spell's split).
    void AddInputProblems(uint64_t problems) { inputProblems_ += problems; }
    // Codes that --normalise-codes changed.
    void AddNormalisedCodes(uint64_t codes) { normalisedCodes_ += codes; }
    // Adds what other gathered (all but the elapsed time).
    void Merge(const RunSummary& other);
    void SetElapsedSeconds(double seconds) { elapsedSeconds_ = seconds; }

    uint64_t lines() const { return lines_; }
    uint64_t spells() const { return spells_; }
    uint64_t notRequests() const { return notRequests_; }
    uint64_t inputProblems() const { return inputProblems_; }
    uint64_t normalisedCodes() const { return normalisedCodes_; }
    uint64_t episodes() const { return episodes_; }
    uint64_t successes() const { return successes_; }
    uint64_t unanswered() const { return unanswered_; }
    uint64_t tooLong() const { return tooLong_; }
    uint64_t numberValueLines() const { return numberValueLines_; }

    // Code -> count, found by a view of the code.
    using CodeCounts = std::map<std::string, uint64_t, std::less<>>;
    // The most frequent entries first (ties by text), at most limit of them.
    using Counts = std::vector<std::pair<std::string, uint64_t>>;
    static Counts Top(const CodeCounts& counts, size_t limit);

    // Multi-line text for standard error.
    std::string Text() const;
    // The same as a JSON document; with every code counted, most frequent
    // first, beside the ten most frequent, and the spells counted by their
    // number of episodes.
    std::string Json() const;
    using JsonWriter = rapidjson::PrettyWriter<rapidjson::StringBuffer>;
    // The same object into a document being written.
    void WriteJson(JsonWriter& writer) const;

  private:
    uint64_t lines_ = 0;
    uint64_t spells_ = 0;
    uint64_t notRequests_ = 0;
    uint64_t episodes_ = 0;
    uint64_t successes_ = 0;
    uint64_t episodeSuccesses_ = 0;
    uint64_t unanswered_ = 0;
    uint64_t tooLong_ = 0;
    uint64_t numberValueLines_ = 0;
    uint64_t inputProblems_ = 0;
    uint64_t normalisedCodes_ = 0;
    // Orders (field, message) pairs as texts, so that the counts are found
    // by views into a response without building strings first.
    struct ErrorKeyLess {
        using is_transparent = void;
        using View = std::pair<std::string_view, std::string_view>;
        static View ViewOf(const std::pair<std::string, std::string>& key) {
            return {key.first, key.second};
        }
        static View ViewOf(const View& key) { return key; }
        template <typename A, typename B>
        bool operator()(const A& a, const B& b) const {
            return ViewOf(a) < ViewOf(b);
        }
    };
    // (field, message) -> count, over spell- and episode-level errors.
    std::map<std::pair<std::string, std::string>, uint64_t, ErrorKeyLess> errors_;
    CodeCounts dominantServiceLines_;
    CodeCounts programmesOfCare_;
    std::map<uint64_t, uint64_t> episodesPerSpell_;  // episodes -> spells
    double elapsedSeconds_ = 0;
};

}  // namespace korvel::cli
