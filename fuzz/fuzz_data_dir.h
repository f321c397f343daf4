#pragma once

#include <string>
#include <string_view>

namespace korvel::fuzzing {

// Prepares the processor with the demo data set, with one data file
// (chosen by index, 0 to 5) replaced by the given plaintext when index is
// in range. Returns what preparation returned.
bool PrepareWithDemoData(int replacedFile = -1, std::string_view replacement = {});

}  // namespace korvel::fuzzing
