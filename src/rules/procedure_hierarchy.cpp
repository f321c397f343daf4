#include "rules/procedure_hierarchy.h"

#include <cstdint>
#include <string>

namespace korvel {

void ProcedureHierarchy::Reset() {
    ranks_ = nullptr;
}

bool ProcedureHierarchy::Init(const ReferenceData& store) {
    ranks_ = store.findList("ProcHier");
    return ranks_ != nullptr;
}

bool ProcedureHierarchy::Apply(EpisodeRecord& episode) const {
    if (ranks_ == nullptr) {
        return false;
    }
    const std::vector<std::string>& procedures = episode.List("Procedure");
    std::string& dgvp = episode.Value("DGVP");
    // Only a strictly higher rank wins, so ties keep the first code and codes
    // ranked -1 or lower never win; without a winner "DGVP" keeps its text.
    int32_t best = -1;
    const std::string* winner = nullptr;
    for (const std::string& code : procedures) {
        const auto it = ranks_->find(code);
        if (it != ranks_->end() && it->second > best) {
            best = it->second;
            winner = &code;
        }
    }
    if (winner != nullptr) {
        dgvp = *winner;
    }
    return true;
}

}  // namespace korvel
