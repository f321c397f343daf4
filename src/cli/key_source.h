#pragma once

#include <optional>
#include <string>

#include "refdata/data_file_key_rule.h"

namespace korvel::cli {

// Where the key of the data files comes from: the first line of a key file,
// or else the environment variable KORVEL_DATA_FILE_KEY. There is
// deliberately no way to pass the key itself on the command line, where it
// would show in process lists and shell history, and no message repeats it.
class KeySource {
  public:
    static constexpr const char* kVariable = "KORVEL_DATA_FILE_KEY";
    static constexpr size_t kLength = kDataFileKeyLength;

    // keyFile: the --key-file option, empty when not given.
    explicit KeySource(std::string keyFile) : keyFile_(std::move(keyFile)) {}

    // The key; throws SetupError saying what is missing or wrong.
    std::string Load() const;

    // Why the text is not a usable key (empty when it is one). Names the
    // length or the position of a bad character, never the text itself.
    static std::string Problem(const std::string& key);

  private:
    std::string keyFile_;
};

}  // namespace korvel::cli
