#pragma once

#include <string>

namespace korvel::cli {

// The --data directory as the plug-in needs it: checked to be a directory,
// and ending with '/', which the plug-in puts straight before each file name.
// Throws SetupError when it is not a directory.
std::string DataDirectory(const std::string& option);

}  // namespace korvel::cli
