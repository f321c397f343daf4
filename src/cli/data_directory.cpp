#include "cli/data_directory.h"

#include <filesystem>
#include <system_error>

#include "cli/exit_status.h"

namespace korvel::cli {

std::string DataDirectory(const std::string& option) {
    std::error_code error;
    if (!std::filesystem::exists(option, error)) {
        throw SetupError("the data directory " + option + " does not exist");
    }
    if (!std::filesystem::is_directory(option, error)) {
        throw SetupError(option +
                         " is not a directory: name the directory that holds the six data files");
    }
    std::string directory = option;
    if (directory.empty() || directory.back() != '/') {
        directory += '/';
    }
    return directory;
}

}  // namespace korvel::cli
