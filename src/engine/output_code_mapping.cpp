#include "engine/output_code_mapping.h"

#include <algorithm>
#include <string>
#include <vector>

namespace korvel {

void OutputCodeMapping::Reset() {
    bound_ = false;
    map_ = {};
}

void OutputCodeMapping::Bind(const ReferenceData& store) {
    map_ = PackedMapping(store.serviceLineToOutputCode());
    bound_ = true;
}

bool OutputCodeMapping::ApplyDominant(FieldRecord& record, GroupingObserver* observer) const {
    if (!bound_) {
        return false;
    }
    std::string& dominant = record.Value("DominantServiceLine");
    const std::string* code = map_.Find(dominant);
    if (observer != nullptr) {
        observer->Mapped(Mapping::DominantOutputCode, 0, dominant, code);
    }
    if (code != nullptr) {
        dominant = *code;
    }
    return true;
}

bool OutputCodeMapping::ApplyServiceLines(EpisodeRecord& episode,
                                          GroupingObserver* observer) const {
    if (!bound_) {
        return false;
    }
    std::vector<std::string>& lines = episode.List("ServiceLine");
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string& line = lines[i];
        const std::string* code = map_.Find(line);
        if (observer != nullptr) {
            observer->Mapped(Mapping::ServiceLineOutputCode, i, line, code);
        }
        if (code != nullptr) {
            line = *code;
        }
    }
    // std::string orders by unsigned bytes, shorter first on a common prefix;
    // equal codes are kept, each as often as it occurs.
    std::sort(lines.begin(), lines.end());
    return true;
}

}  // namespace korvel
