#pragma once

#include <array>
#include <string_view>

namespace korvel {

// The six data files of a data directory, in load order: Lists before
// RuleDefs, which refers into it, and RuleDefs before the trigger table.
inline constexpr std::array<std::string_view, 6> kDataFileNames = {
    "ValidationLists.csv.enc",   "Lists.csv.enc",
    "RuleDefs.csv.enc",          "TriggerAndRulesToHrg.csv.enc",
    "ServiceLineToNPoC.csv.enc", "ServiceLineToOutputCode.csv.enc",
};

}  // namespace korvel
