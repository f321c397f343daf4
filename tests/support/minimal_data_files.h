#pragma once

#include "support/data_dir_builder.h"

namespace korvel::testing {

// The least a data directory needs for both modes to come into service: one
// rule that always holds, giving service line "SL1" (programme of care "NP1",
// output code "OC1") in both modes, and a validation list for "SEX" only.
DataFiles MinimalDataFiles();

}  // namespace korvel::testing
