#include "ruleset/gate_runs.h"

#include <algorithm>

namespace korvel {

GateRuns::GateRuns(const std::vector<uint32_t>& entries, Width width) {
    const bool fits = std::all_of(entries.begin(), entries.end(),
                                  [](uint32_t entry) { return entry <= UINT16_MAX; });
    if (width == Width::Narrowest && fits && !entries.empty()) {
        narrow_.assign(entries.begin(), entries.end());
    } else {
        wide_ = entries;
    }
}

}  // namespace korvel
