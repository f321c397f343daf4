#include "engine/episode_dominance.h"

#include <string>
#include <vector>

#include "engine/rank_winner.h"

namespace korvel {

void EpisodeDominance::Reset() {
    ranks_ = nullptr;
    packedRanks_ = {};
}

bool EpisodeDominance::Init(const ReferenceData& store) {
    ranks_ = store.FindList("PS_dom");
    packedRanks_ = ranks_ != nullptr ? RankWinner::PackedRanks(*ranks_) : RankWinner::Ranks{};
    return ranks_ != nullptr;
}

bool EpisodeDominance::Apply(EpisodeRecord& episode, GroupingObserver* observer) const {
    if (ranks_ == nullptr) {
        return false;
    }
    const std::vector<std::string>* serviceLines = episode.FindList("ServiceLine");
    if (serviceLines == nullptr) {
        return false;
    }
    RankWinner ranking(packedRanks_, observer, Ranking::Episode);
    ranking.Consider(*serviceLines);
    ranking.Report();
    // Without a winner "DominantServiceLine" is neither created nor cleared.
    const std::string* winner = ranking.Winner();
    if (winner == nullptr) {
        return false;
    }
    episode.Value("DominantServiceLine") = *winner;
    return true;
}

}  // namespace korvel
