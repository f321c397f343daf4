#pragma once

#include <string>
#include <vector>

#include "support/data_dir_builder.h"

namespace korvel::testing {

// The plain data files of data/demo.
DataFiles DemoFiles();

// The requests of data/demo/spells.jsonl, one per non-empty line.
std::vector<std::string> DemoRequests();

}  // namespace korvel::testing
