#pragma once

#include "base/field_record.h"
#include "engine/rank_winner.h"
#include "refdata/reference_data.h"

namespace korvel {

// Picks the dominant procedure ("DGVP") by rank in the list "ProcHier".
class ProcedureHierarchy {
  public:
    void Reset();
    bool Init(const ReferenceData& store);
    // False, touching nothing, only when not initialised.
    bool Apply(EpisodeRecord& episode, GroupingObserver* observer = nullptr) const;

  private:
    const ValueList* ranks_ = nullptr;
    RankWinner::Ranks packedRanks_;  // the same ranks, as the ranking probes them
};

}  // namespace korvel
