#pragma once

#include "base/field_record.h"
#include "engine/grouping_observer.h"
#include "engine/packed_mapping.h"
#include "refdata/reference_data.h"

namespace korvel {

// "DominantNpoc" from the dominant service line.
class NpocMapping {
  public:
    void Reset();
    void Bind(const ReferenceData& store);
    // False only when not bound.
    bool Apply(FieldRecord& record, GroupingObserver* observer = nullptr) const;
    // The same with the record's "DominantServiceLine" found already.
    bool Apply(FieldRecord& record, const std::string& dominant,
               GroupingObserver* observer = nullptr) const;
    // True from Bind until Reset.
    bool Bound() const { return bound_; }

  private:
    bool bound_ = false;
    PackedMapping map_;
};

}  // namespace korvel
