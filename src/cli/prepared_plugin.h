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

// Gives the loaded plug-in the key and prepares it with the data directory.
// When preparation fails, the data directory is checked the way
// `korvel data check` does it, and the SetupError thrown says precisely why.
void Prepare(const PluginLoader& plugin, const PluginOptions& options);

// Loads the plug-in and prepares it as above.
std::unique_ptr<PluginLoader> LoadAndPrepare(const PluginOptions& options);

// The library that options name: --plugin, or else the default one.
std::string PluginPath(const PluginOptions& options);

}  // namespace korvel::cli
