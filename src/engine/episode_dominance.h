#pragma once

#include "base/field_record.h"
#include "engine/rank_winner.h"
#include "refdata/reference_data.h"

namespace korvel {

// The dominant service line of one episode, by rank in "PS_dom".
class EpisodeDominance {
  public:
    void Reset();
    bool Init(const ReferenceData& store);
    // True when this call set "DominantServiceLine".
    bool Apply(EpisodeRecord& episode, GroupingObserver* observer = nullptr) const;

  private:
    const ValueList* ranks_ = nullptr;
    RankWinner::Ranks packedRanks_;  // the same ranks, as the ranking probes them
};

}  // namespace korvel
