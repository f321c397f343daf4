#include "engine/procedure_hierarchy.h"

#include <string>

#include "engine/rank_winner.h"

namespace korvel {

void ProcedureHierarchy::Reset() {
    ranks_ = nullptr;
    packedRanks_ = {};
}

bool ProcedureHierarchy::Init(const ReferenceData& store) {
    ranks_ = store.FindList("ProcHier");
    packedRanks_ = ranks_ != nullptr ? RankWinner::PackedRanks(*ranks_) : RankWinner::Ranks{};
    return ranks_ != nullptr;
}

bool ProcedureHierarchy::Apply(EpisodeRecord& episode, GroupingObserver* observer) const {
    if (ranks_ == nullptr) {
        return false;
    }
    const std::vector<std::string>& procedures = episode.List("Procedure");
    std::string& dgvp = episode.Value("DGVP");
    RankWinner ranking(packedRanks_, observer, Ranking::Procedure);
    ranking.Consider(procedures);
    ranking.Report();
    // Without a winner "DGVP" keeps its text.
    if (const std::string* winner = ranking.Winner()) {
        dgvp = *winner;
    }
    return true;
}

}  // namespace korvel
