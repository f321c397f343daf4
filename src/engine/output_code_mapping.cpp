#include "engine/output_code_mapping.h"

#include <algorithm>
#include <string>
#include <vector>

namespace korvel {

void OutputCodeMapping::Reset() {
    table_ = nullptr;
}

void OutputCodeMapping::Bind(const ReferenceData& store) {
    table_ = &store.serviceLineToOutputCode();
}

bool OutputCodeMapping::ApplyDominant(FieldRecord& record, GroupingObserver* observer) const {
    if (table_ == nullptr) {
        return false;
    }
    std::string& dominant = record.Value("DominantServiceLine");
    const auto it = table_->find(dominant);
    if (observer != nullptr) {
        observer->Mapped(Mapping::DominantOutputCode, 0, dominant,
                         it != table_->end() ? &it->second : nullptr);
    }
    if (it != table_->end()) {
        dominant = it->second;
    }
    return true;
}

bool OutputCodeMapping::ApplyServiceLines(EpisodeRecord& episode,
                                          GroupingObserver* observer) const {
    if (table_ == nullptr) {
        return false;
    }
    std::vector<std::string>& lines = episode.List("ServiceLine");
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string& line = lines[i];
        const auto it = table_->find(line);
        if (observer != nullptr) {
            observer->Mapped(Mapping::ServiceLineOutputCode, i, line,
                             it != table_->end() ? &it->second : nullptr);
        }
        if (it != table_->end()) {
            line = it->second;
        }
    }
    // std::string orders by unsigned bytes, shorter first on a common prefix;
    // equal codes are kept, each as often as it occurs.
    std::sort(lines.begin(), lines.end());
    return true;
}

}  // namespace korvel
