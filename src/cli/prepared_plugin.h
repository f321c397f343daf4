#pragma once

#include <memory>
#include <string>

#include "cli/plugin_loader.h"

namespace korvel::cli {

// The options every command that prepares the plug-in shares.
struct PluginOptions {
    std::string dataDirectory;  // --data
    std::string keyFile;        // --key-file, empty for the environment
    std::string pluginPath;     // --plugin, empty for the default
};

// Loads the plug-in, gives it the key and prepares it with the data
// directory. When preparation fails, the data directory is checked the way
// `korvel data check` does it, and the SetupError thrown says precisely why.
std::unique_ptr<PluginLoader> LoadAndPrepare(const PluginOptions& options);

}  // namespace korvel::cli
