#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "refdata/code_lists.h"

namespace korvel {

// The ranking rule of the procedure hierarchy and of both dominance steps:
// starting from rank -1, a code wins only with a strictly greater rank, so
// ties keep the first code met and codes ranked -1 or lower never win.
class RankWinner {
  public:
    explicit RankWinner(const ValueList& ranks) : ranks_(ranks) {}

    // Offers the codes in list order.
    void Consider(const std::vector<std::string>& codes) {
        for (const std::string& code : codes) {
            const auto it = ranks_.find(code);
            if (it != ranks_.end() && it->second > best_) {
                best_ = it->second;
                winner_ = &code;
            }
        }
    }

    // The winning code, or null when none ranked 0 or more.
    const std::string* Winner() const { return winner_; }

  private:
    const ValueList& ranks_;
    int32_t best_ = -1;
    const std::string* winner_ = nullptr;
};

}  // namespace korvel
