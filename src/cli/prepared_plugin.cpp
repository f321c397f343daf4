#include "cli/prepared_plugin.h"

#include <cstdio>
#include <future>

#include "cli/data_check.h"
#include "cli/data_directory.h"
#include "cli/exit_status.h"
#include "cli/key_source.h"
#include "refdata/data_file_key_rule.h"

namespace korvel::cli {

namespace {

// A word as a shell reads it back: quoted unless it holds only characters
// that need no quoting.
std::string ShellWord(const std::string& text) {
    constexpr std::string_view kPlain =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_./:@%+=,-";
    if (!text.empty() && text.find_first_not_of(kPlain) == std::string::npos) {
        return text;
    }
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// The data check of the same directory with the same key, as a command that
// runs as printed.
std::string CheckHint(const PluginOptions& options) {
    std::string command = ShellWord(options.program) + " data check";
    if (!options.keyFile.empty()) {
        command += " --key-file " + ShellWord(options.keyFile);
    }
    return "(" + command + " " + ShellWord(options.dataDirectory) + " shows the details)";
}

}  // namespace

std::string PluginPath(const PluginOptions& options) {
    return options.pluginPath.empty() ? PluginLoader::DefaultPath() : options.pluginPath;
}

namespace {

// Prepare, with the directory and the key already taken from the options
// (the key file is read once per preparation).
void PrepareWith(const PluginLoader& plugin, const PluginOptions& options,
                 const std::string& directory, const std::string& key) {
    if (!plugin.SetDataFileKey(key)) {
        throw SetupError("the plug-in refused the key (it must be exactly " +
                         std::to_string(kDataFileKeyLength) + " printable ASCII characters)");
    }
    // The check reads the files on its own while the plug-in prepares.
    std::future<DataCheck> checking = std::async(
        std::launch::async, [&directory, &key] { return DataCheck::Run(directory, key); });
    const bool prepared = plugin.Prepare(directory);
    const DataCheck check = checking.get();
    if (prepared) {
        const std::vector<std::string> notices = check.Notices();
        for (const std::string& notice : notices) {
            std::fprintf(stderr, "korvel: warning: %s\n", notice.c_str());
        }
        if (!notices.empty()) {
            std::fprintf(stderr, "korvel: %s\n", CheckHint(options).c_str());
        }
        return;
    }
    std::string message = "the plug-in could not be prepared with the data in " + directory;
    const std::vector<std::string> causes = check.Causes();
    if (check.wouldPrepare()) {
        message += ", although the data check found nothing that stops it (is the plug-in " +
                   plugin.path() + " built for this data?)";
    }
    for (const std::string& cause : causes) {
        message += "\n  " + cause;
    }
    message += "\n  " + CheckHint(options);
    throw SetupError(message);
}

}  // namespace

std::unique_ptr<PluginLoader> LoadAndPrepare(const PluginOptions& options) {
    // The directory and the key are checked before the library is loaded.
    const std::string directory = DataDirectory(options.dataDirectory);
    const std::string key = KeySource(options.keyFile).Load();
    auto plugin = std::make_unique<PluginLoader>(PluginPath(options));
    PrepareWith(*plugin, options, directory, key);
    return plugin;
}

void Prepare(const PluginLoader& plugin, const PluginOptions& options) {
    PrepareWith(plugin, options, DataDirectory(options.dataDirectory),
                KeySource(options.keyFile).Load());
}

}  // namespace korvel::cli
