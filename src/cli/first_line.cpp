#include "cli/first_line.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "cli/exit_status.h"

namespace korvel::cli {

std::string FirstLine(const std::string& path, const std::string& what,
                      const std::string& setting) {
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) {
        throw SetupError(what + " " + path + " is a directory; give the file whose first line is " +
                         setting);
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw SetupError("cannot read " + what + " " + path + ": " + std::strerror(errno));
    }
    std::string line;
    std::getline(in, line);
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return line;
}

}  // namespace korvel::cli
