#pragma once

#include <string>
#include <string_view>

namespace korvel::cli {

// The report of a run or of a comparison as one self-contained HTML page:
// no scripts, fonts or anything else from elsewhere, so it opens anywhere
// and can be sent on as one file. Its charts are inline SVG, and each has
// its numbers beside it as a table, for screen readers and for copying into
// a spreadsheet.
//
// json is a run summary (`korvel group --summary`) or a comparison
// (`korvel compare --json`). Throws SetupError when it is neither.
std::string ReportPage(std::string_view json);

}  // namespace korvel::cli
