#include "engine/npoc_mapping.h"

#include <string>

#include "base/field_name.h"

namespace korvel {

namespace {
// Prepared once: the lookups of every record then start at the probe.
const FieldName kDominantNpoc("DominantNpoc");
}  // namespace

void NpocMapping::Reset() {
    bound_ = false;
    map_ = {};
}

void NpocMapping::Bind(const ReferenceData& store) {
    map_ = PackedMapping(store.serviceLineToNPoC());
    bound_ = true;
}

bool NpocMapping::Apply(FieldRecord& record, GroupingObserver* observer) const {
    if (!bound_) {
        return false;
    }
    return Apply(record, record.Value("DominantServiceLine"), observer);
}

bool NpocMapping::Apply(FieldRecord& record, const std::string& dominant,
                        GroupingObserver* observer) const {
    if (!bound_) {
        return false;
    }
    const std::string* npoc = map_.Find(dominant);
    if (observer != nullptr) {
        observer->Mapped(Mapping::Npoc, 0, dominant, npoc);
    }
    if (npoc != nullptr) {
        record.Value(kDominantNpoc) = *npoc;
    }
    return true;
}

}  // namespace korvel
