#pragma once

#include <string>
#include <string_view>

#include "support/data_dir_builder.h"

namespace korvel::testing {

// A small reference data set for the end-to-end tests of the two modes.
//
// Rules, both scopes: a cardiac diagnosis (I10) gives SL1, a respiratory one
// (J18) SL2; in APC a dominant procedure A01 gives SL3; TRETSPEF 301 triggers
// a rule on "Loopback1" (L1 gives SL4). Ranks: ProcHier A01 5, B02 9, C03 9;
// PS_dom SL1 3, SL2 7, SL3 5; PS_dom_sp SL1 9, SL2 2, SL3 4. NPoC: SL1 NP1,
// SL2 NP2, SL3 NP3. Output codes: SL1 OC1, SL2 OC2, SL3 AA3, NCBSL1 NOC1.
DataFiles GroupingTestData();

// The same Lists text without the rows of one list.
std::string ListsWithout(std::string_view listName);

// The same trigger table without the rows of one scope.
std::string TriggersWithout(std::string_view scope);

}  // namespace korvel::testing
