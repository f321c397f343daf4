#include "cli/prepared_plugin.h"

#include "cli/data_check.h"
#include "cli/data_directory.h"
#include "cli/exit_status.h"
#include "cli/key_source.h"
#include "refdata/data_file_key_rule.h"

namespace korvel::cli {

std::string PluginPath(const PluginOptions& options) {
    return options.pluginPath.empty() ? PluginLoader::DefaultPath() : options.pluginPath;
}

std::unique_ptr<PluginLoader> LoadAndPrepare(const PluginOptions& options) {
    // The directory and the key are checked before the library is loaded.
    DataDirectory(options.dataDirectory);
    KeySource(options.keyFile).Load();
    auto plugin = std::make_unique<PluginLoader>(PluginPath(options));
    Prepare(*plugin, options);
    return plugin;
}

void Prepare(const PluginLoader& plugin, const PluginOptions& options) {
    const std::string directory = DataDirectory(options.dataDirectory);
    const std::string key = KeySource(options.keyFile).Load();
    if (!plugin.SetDataFileKey(key)) {
        throw SetupError("the plug-in refused the key (it must be exactly " +
                         std::to_string(kDataFileKeyLength) + " printable ASCII characters)");
    }
    if (plugin.Prepare(directory)) {
        return;
    }
    // The plug-in only answers false; the same checks as `data check` say why.
    const DataCheck check = DataCheck::Run(directory, key);
    std::string message = "the plug-in could not be prepared with the data in " + directory;
    if (check.problems().empty()) {
        message += ", although the data check found nothing wrong (is the plug-in " +
                   plugin.path() + " built for this data?)";
    }
    for (const std::string& problem : check.problems()) {
        message += "\n  " + problem;
    }
    message += "\n  (korvel data check " + options.dataDirectory + " shows the details)";
    throw SetupError(message);
}

}  // namespace korvel::cli
