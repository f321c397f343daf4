#pragma once

#include <string>
#include <vector>

#include "cli/prepared_plugin.h"
#include "cli/request_source.h"

namespace korvel::cli {

// `korvel compare`: groups every request with two data releases and says
// what the new one changes.
struct CompareOptions {
    PluginOptions oldData;     // --old, --old-key-file, --plugin
    PluginOptions newData;     // --new, --new-key-file, --plugin
    RequestSettings requests;  // the inputs and how to read them, as for group
    std::string changesFile;   // --changes: one JSON line per changed request
    std::string jsonFile;      // --json: the whole comparison
    std::string reportFile;    // --report: the comparison as an HTML page
    unsigned jobs = 0;         // --jobs; 0 for one per available core
    bool quiet = false;
};

// Holds the two releases in two private copies of the plug-in, sends each
// request to both in one pass over the input, and writes the comparison to
// standard output (and to the files asked for). Lines that are not requests
// are reported as FILE:LINE: reason on standard error.
// Returns the exit status; throws SetupError for set-up failures.
int RunCompare(const CompareOptions& options);

}  // namespace korvel::cli
