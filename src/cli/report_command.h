#pragma once

#include <string>

namespace korvel::cli {

// `korvel report`: the HTML page of a saved run summary or comparison.
// output empty or "-" for standard output. Returns the exit status; throws
// SetupError when the summary cannot be read or is not one.
int RunReport(const std::string& summaryFile, const std::string& output);

}  // namespace korvel::cli
