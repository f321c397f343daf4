#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/run_summary.h"

namespace korvel::cli {

class ResponseFacts;

// What a new data release does to a file of requests: each request grouped
// with the old and with the new data, the two responses compared. Gathers
// the summary of each run, the spells whose response changed and how, and
// the transitions of the spells' dominant service lines and programmes of
// care. Each batch of lines gathers its own, merged in input order.
class ReleaseComparison {
  public:
    // What may change between the two responses to one request.
    enum Change : unsigned {
        kDominantServiceLine = 1U << 0,  // the spell's
        kDominantNpoc = 1U << 1,         // the spell's programme of care
        kServiceLines = 1U << 2,         // the service-line list of an episode
        kSuccess = 1U << 3,              // of the spell or of an episode
        kErrors = 1U << 4,               // at any level
        kOther = 1U << 5,                // anything else in the response
    };
    static constexpr size_t kChangeKinds = 6;

    // A request line, its episode count and the two responses; returns what
    // changed, 0 when the responses are the same.
    unsigned AddRequest(uint64_t episodes, std::string_view oldResponse,
                        std::string_view newResponse);
    void AddNonRequest();
    // Problems of the input (of an extract's rows) reported on the way.
    void AddInputProblems(uint64_t problems);
    // Adds what other gathered (all but the elapsed time).
    void Merge(const ReleaseComparison& other);
    void SetElapsedSeconds(double seconds);

    // The names of the changes, as the changes file and the JSON name them.
    static std::vector<const char*> ChangeNames(unsigned changes);

    const RunSummary& oldRun() const { return old_; }
    const RunSummary& newRun() const { return new_; }
    uint64_t changed() const { return changed_; }
    uint64_t changedBy(Change change) const;

    // Multi-line text; the data directories name the two sides.
    std::string Text(const std::string& oldData, const std::string& newData) const;
    // The whole comparison as one JSON document.
    std::string Json(const std::string& oldData, const std::string& newData) const;

  private:
    using Transitions = std::map<std::pair<std::string, std::string>, uint64_t>;

    void CompareEpisodes(const ResponseFacts& before, const ResponseFacts& after,
                         unsigned& changes);

    RunSummary old_, new_;
    uint64_t changed_ = 0;
    std::array<uint64_t, kChangeKinds> changedBy_{};
    uint64_t nowSuccessful_ = 0, noLongerSuccessful_ = 0;
    uint64_t episodesGaining_ = 0, episodesLosing_ = 0;
    // Every spell's (old, new) dominant service line and programme of care,
    // unchanged ones included; an empty text is none.
    Transitions serviceLines_, programmes_;
    // Per service line: episodes that gained it, and that lost it.
    std::map<std::string, std::pair<uint64_t, uint64_t>> gainedAndLost_;
    double elapsedSeconds_ = 0;
};

}  // namespace korvel::cli
