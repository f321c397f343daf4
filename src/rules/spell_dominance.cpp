#include "rules/spell_dominance.h"

#include <cstdint>
#include <string>
#include <vector>

namespace korvel {

void SpellDominance::Reset() {
    ranks_ = nullptr;
}

bool SpellDominance::Init(const ReferenceData& store) {
    ranks_ = store.findList("PS_dom_sp");
    return ranks_ != nullptr;
}

bool SpellDominance::Apply(SpellRecord& spell) const {
    if (ranks_ == nullptr) {
        return false;
    }
    // Episodes in spell order, each in list order; every episode takes part,
    // whether or not it passed validation.
    int32_t best = -1;
    const std::string* winner = nullptr;
    for (const EpisodeRecord& episode : spell.episodes) {
        const std::vector<std::string>* serviceLines = episode.FindList("ServiceLine");
        if (serviceLines == nullptr) {
            continue;
        }
        for (const std::string& line : *serviceLines) {
            const auto it = ranks_->find(line);
            if (it != ranks_->end() && it->second > best) {
                best = it->second;
                winner = &line;
            }
        }
    }
    if (winner == nullptr) {
        return false;
    }
    // The spell's own record, whatever outputRecord points at.
    spell.Value("DominantServiceLine") = *winner;
    return true;
}

}  // namespace korvel
