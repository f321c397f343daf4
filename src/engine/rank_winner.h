#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "refdata/code_lists.h"
#include "ruleset/code_table.h"

namespace korvel {

// The ranking rule of the procedure hierarchy and of both dominance steps:
// starting from rank -1, a code wins only with a strictly greater rank, so
// ties keep the first code met and codes ranked -1 or lower never win.
class RankWinner {
  public:
    // The ranks of a list, packed for probing (see PackedRanks).
    using Ranks = CodeTable<int32_t>;

    explicit RankWinner(const Ranks& ranks) : ranks_(ranks) {}

    // Offers the codes in list order.
    void Consider(const std::vector<std::string>& codes) {
        // Each probe may miss the cache: fetch them all first.
        for (const std::string& code : codes) {
            ranks_.Prefetch(code);
        }
        for (const std::string& code : codes) {
            const int32_t* rank = ranks_.Find(code);
            if (rank != nullptr && *rank > best_) {
                best_ = *rank;
                winner_ = &code;
            }
        }
    }

    // The list's codes and ranks in the table the ranking probes.
    static Ranks PackedRanks(const ValueList& list) {
        Ranks ranks;
        ranks.Reserve(list.size());
        for (const auto& [code, rank] : list) {
            ranks[code] = rank;
        }
        return ranks;
    }

    // The winning code, or null when none ranked 0 or more.
    const std::string* Winner() const { return winner_; }

  private:
    const Ranks& ranks_;
    int32_t best_ = -1;
    const std::string* winner_ = nullptr;
};

}  // namespace korvel
