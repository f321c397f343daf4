#include "rules/episode_dominance.h"

#include <cstdint>
#include <string>
#include <vector>

namespace korvel {

void EpisodeDominance::Reset() {
    ranks_ = nullptr;
}

bool EpisodeDominance::Init(const ReferenceData& store) {
    ranks_ = store.findList("PS_dom");
    return ranks_ != nullptr;
}

bool EpisodeDominance::Apply(EpisodeRecord& episode) const {
    if (ranks_ == nullptr) {
        return false;
    }
    const std::vector<std::string>* serviceLines = episode.FindList("ServiceLine");
    if (serviceLines == nullptr) {
        return false;
    }
    // Strictly greater wins: ties keep the earliest line, -1 never wins, and
    // without a winner "DominantServiceLine" is neither created nor cleared.
    int32_t best = -1;
    const std::string* winner = nullptr;
    for (const std::string& line : *serviceLines) {
        const auto it = ranks_->find(line);
        if (it != ranks_->end() && it->second > best) {
            best = it->second;
            winner = &line;
        }
    }
    if (winner == nullptr) {
        return false;
    }
    episode.Value("DominantServiceLine") = *winner;
    return true;
}

}  // namespace korvel
