#pragma once

#include <string_view>

namespace korvel::fuzzing {

// The data sets that the fuzzers prepare with.
enum class BaseData {
    Demo,     // the demo data set
    Minimal,  // the least data that brings both modes into service
};

// Prepares the processor with a base data set, with one table (chosen by
// index, 0 to 5 in load order) replaced by the given plaintext when index is
// in range. The tables are read from memory, through the loaders' own
// reader, so that no file is written per input. Returns what preparation
// returned.
bool PrepareWith(BaseData base, int replacedFile = -1, std::string_view replacement = {});

}  // namespace korvel::fuzzing
