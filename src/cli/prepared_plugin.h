#pragma once

#include <memory>
#include <string>

#include "cli/plugin_loader.h"

namespace korvel::cli {

// The options every command that prepares the plug-in shares.
struct PluginOptions {
    std::string dataDirectory;       // --data
    std::string keyFile;             // --key-file, empty for the environment
    std::string pluginPath;          // --plugin, empty for the default
    std::string program = "korvel";  // how the command was started, for hints
};

// Gives the loaded plug-in the key and prepares it with the data directory,
// while the data directory is checked the way `korvel data check` does it.
// What the check warns about (rows that are not loaded, say) goes to
// standard error; when preparation fails, the SetupError thrown says why,
// root causes first.
void Prepare(const PluginLoader& plugin, const PluginOptions& options);

// Loads the plug-in and prepares it as above.
std::unique_ptr<PluginLoader> LoadAndPrepare(const PluginOptions& options);

// The library that options name: --plugin, or else the default one.
std::string PluginPath(const PluginOptions& options);

}  // namespace korvel::cli
