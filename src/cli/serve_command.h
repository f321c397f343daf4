#pragma once

#include <string>

#include "cli/http_service.h"
#include "cli/prepared_plugin.h"

namespace korvel::cli {

struct ServeOptions {
    PluginOptions plugin;
    ServiceOptions service;
    std::string tokenFile;  // --token-file, empty for none
    double requestTimeoutSeconds = 30;
};

// korvel serve: prepares the plug-in and answers over HTTP until SIGINT or
// SIGTERM, reloading the data on SIGHUP. Returns the exit status.
int RunServe(ServeOptions options);

}  // namespace korvel::cli
