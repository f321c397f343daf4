#include "engine/spell_dominance.h"

#include <string>
#include <vector>

#include "engine/rank_winner.h"

namespace korvel {

void SpellDominance::Reset() {
    ranks_ = nullptr;
    packedRanks_ = {};
}

bool SpellDominance::Init(const ReferenceData& store) {
    ranks_ = store.FindList("PS_dom_sp");
    packedRanks_ = ranks_ != nullptr ? RankWinner::PackedRanks(*ranks_) : RankWinner::Ranks{};
    return ranks_ != nullptr;
}

bool SpellDominance::Apply(SpellRecord& spell, GroupingObserver* observer) const {
    if (ranks_ == nullptr) {
        return false;
    }
    // Episodes in spell order, each in list order; every episode takes part,
    // whether or not it passed validation.
    RankWinner ranking(packedRanks_, observer, Ranking::Spell);
    size_t index = 0;
    for (const EpisodeRecord& episode : spell.episodes) {
        if (const std::vector<std::string>* serviceLines = episode.FindList("ServiceLine")) {
            ranking.Consider(*serviceLines, index);
        }
        ++index;
    }
    ranking.Report();
    const std::string* winner = ranking.Winner();
    if (winner == nullptr) {
        return false;
    }
    // The spell's own record, whatever outputRecord points at.
    spell.Value("DominantServiceLine") = *winner;
    return true;
}

}  // namespace korvel
