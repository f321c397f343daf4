#include "engine/npoc_mapping.h"

#include <string>

namespace korvel {

void NpocMapping::Reset() {
    table_ = nullptr;
}

void NpocMapping::Bind(const ReferenceData& store) {
    table_ = &store.serviceLineToNPoC();
}

bool NpocMapping::Apply(FieldRecord& record, GroupingObserver* observer) const {
    if (table_ == nullptr) {
        return false;
    }
    const std::string& dominant = record.Value("DominantServiceLine");
    const auto it = table_->find(dominant);
    if (observer != nullptr) {
        observer->Mapped(Mapping::Npoc, 0, dominant, it != table_->end() ? &it->second : nullptr);
    }
    if (it != table_->end()) {
        record.Value("DominantNpoc") = it->second;
    }
    return true;
}

}  // namespace korvel
