#pragma once

#include "base/field_record.h"
#include "engine/rank_winner.h"
#include "refdata/reference_data.h"

namespace korvel {

// The dominant service line of a spell, over all its episodes, by rank in
// "PS_dom_sp".
class SpellDominance {
  public:
    void Reset();
    bool Init(const ReferenceData& store);
    // True when this call set the spell's own "DominantServiceLine".
    bool Apply(SpellRecord& spell, GroupingObserver* observer = nullptr) const;

  private:
    const ValueList* ranks_ = nullptr;
    RankWinner::Ranks packedRanks_;  // the same ranks, as the ranking probes them
};

}  // namespace korvel
