#pragma once

#include <string>
#include <vector>

#include "cli/prepared_plugin.h"
#include "cli/request_source.h"

namespace korvel::cli {

// `korvel group`: groups spells (JSON Lines or flat extracts) through the
// plug-in.
struct GroupOptions {
    PluginOptions plugin;
    RequestSettings requests;  // the inputs and how to read them
    std::string output;        // -o; empty for standard output
    std::string outputFormat;  // "jsonl", "csv", or empty: by the output's suffix
    std::string summaryFile;   // --summary; empty for none
    std::string reportFile;    // --report: the summary as an HTML page
    unsigned jobs = 0;         // --jobs; 0 for one per available core
    bool quiet = false;
};

// Writes the response to each request (one per JSON line, or per spell of an
// extract), in input order, and reports what is not a request as FILE:LINE:
// reason on standard error. With
// more than one job, worker threads group batches of lines at once; what is
// written does not depend on their number.
// Returns the exit status; throws SetupError for set-up failures.
int RunGroup(const GroupOptions& options);

}  // namespace korvel::cli
