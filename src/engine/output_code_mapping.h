#pragma once

#include "base/field_record.h"
#include "engine/grouping_observer.h"
#include "engine/packed_mapping.h"
#include "refdata/reference_data.h"

namespace korvel {

// Service lines to the output codes that are reported.
class OutputCodeMapping {
  public:
    void Reset();
    void Bind(const ReferenceData& store);
    // Replaces "DominantServiceLine" by its output code; false only when not bound.
    bool ApplyDominant(FieldRecord& record, GroupingObserver* observer = nullptr) const;
    // The same for a "DominantServiceLine" found already.
    bool ApplyDominant(std::string& dominant, GroupingObserver* observer = nullptr) const;
    // True from Bind until Reset.
    bool Bound() const { return bound_; }
    // Maps every "ServiceLine" value in place, then sorts the list byte-wise;
    // false only when not bound.
    bool ApplyServiceLines(EpisodeRecord& episode, GroupingObserver* observer = nullptr) const;

  private:
    bool bound_ = false;
    PackedMapping map_;
};

}  // namespace korvel
