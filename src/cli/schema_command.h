#pragma once

#include "cli/prepared_plugin.h"

namespace korvel::cli {

// `korvel schema`: prepares the plug-in and prints its schema document,
// compact as the plug-in writes it or indented with pretty.
int RunSchema(const PluginOptions& options, bool pretty);

}  // namespace korvel::cli
