#pragma once

#include <string>
#include <vector>

#include "cli/prepared_plugin.h"

namespace korvel::cli {

// `korvel group`: groups JSON Lines of spells through the plug-in.
struct GroupOptions {
    PluginOptions plugin;
    std::vector<std::string> inputs;  // files; none or "-" for standard input
    std::string output;               // -o; empty for standard output
    std::string mode;                 // --mode: wraps bare spells; empty for none
    std::string summaryFile;          // --summary; empty for none
    std::string reportFile;           // --report: the summary as an HTML page
    unsigned jobs = 0;                // --jobs; 0 for one per available core
    bool quiet = false;
};

// Writes one response line per input line, in input order, and reports
// lines that are not requests as FILE:LINE: reason on standard error. With
// more than one job, worker threads group batches of lines at once; what is
// written does not depend on their number.
// Returns the exit status; throws SetupError for set-up failures.
int RunGroup(const GroupOptions& options);

}  // namespace korvel::cli
