#pragma once

#include <string>
#include <vector>

#include "cli/prepared_plugin.h"
#include "cli/request_source.h"

namespace korvel::cli {

// `korvel explain`: why spells grouped as they did, traced by the plug-in.
struct ExplainOptions {
    PluginOptions plugin;
    RequestSettings requests;  // the inputs and how to read them, as for group
    bool json = false;         // --json: one trace line per request
    bool all = false;          // --all: also the rules that did not hold
};

// For each request of the inputs, the plug-in's answer and how it came about: as text
// for a person (colour only on a terminal), or with json as the trace line
// of KORVEL_Explain. Lines that are not requests are reported on standard
// error as FILE:LINE: reason. Returns the exit status; throws SetupError for
// set-up failures.
int RunExplain(const ExplainOptions& options);

}  // namespace korvel::cli
