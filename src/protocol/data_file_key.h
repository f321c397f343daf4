#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvel {

// The key of the data files: a setting the host supplies, never built in.
// Set by the host, or else read from KORVEL_DATA_FILE_KEY at each use.
class DataFileKey {
  public:
    // The rule of refdata/data_file_key_rule.h: exactly 16 printable ASCII
    // characters.
    static bool IsValid(std::string_view key);
    // Keeps the previous setting and returns false when the key is not valid.
    static bool Set(const char* key);
    // The host's setting, else the environment's when valid, else nothing.
    static std::optional<std::string> Current();
};

}  // namespace korvel
