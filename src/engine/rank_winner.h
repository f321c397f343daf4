#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/grouping_observer.h"
#include "refdata/code_lists.h"
#include "refdata/code_table.h"

namespace korvel {

// The ranking rule of the procedure hierarchy and of both dominance steps:
// starting from rank -1, a code wins only with a strictly greater rank, so
// ties keep the first code met and codes ranked -1 or lower never win.
class RankWinner {
  public:
    // The ranks of a list, packed for probing (see PackedRanks).
    using Ranks = CodeTable<int32_t>;

    // An observer hears every code offered, with its rank, as this ranking.
    explicit RankWinner(const Ranks& ranks, GroupingObserver* observer = nullptr,
                        Ranking ranking = Ranking::Procedure)
        : ranks_(ranks), observer_(observer), ranking_(ranking) {}

    // Offers the codes in list order; episode is their episode's index.
    void Consider(const std::vector<std::string>& codes, size_t episode = 0) {
        // Each probe may miss the cache: fetch them all first.
        for (const std::string& code : codes) {
            ranks_.Prefetch(code);
        }
        for (const std::string& code : codes) {
            const int32_t* rank = ranks_.Find(code);
            if (observer_ != nullptr) {
                observer_->RankCandidate(ranking_, episode, code, rank);
            }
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

    // Tells the observer the winner, once every code has been offered.
    void Report() const {
        if (observer_ != nullptr) {
            observer_->Ranked(ranking_, winner_);
        }
    }

  private:
    const Ranks& ranks_;
    GroupingObserver* observer_;
    Ranking ranking_;
    int32_t best_ = -1;
    const std::string* winner_ = nullptr;
};

}  // namespace korvel
