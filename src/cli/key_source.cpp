#include "cli/key_source.h"

#include <cstdlib>

#include "cli/exit_status.h"
#include "cli/first_line.h"
#include "refdata/data_file_key_rule.h"

namespace korvel::cli {

std::string KeySource::Problem(const std::string& key) {
    const std::optional<DataFileKeyFault> fault = FindDataFileKeyFault(key);
    if (!fault) {
        return {};
    }
    if (fault->kind == DataFileKeyFault::Kind::Length) {
        return "it has " + std::to_string(key.size()) + " characters, not exactly " +
               std::to_string(kLength);
    }
    return "character " + std::to_string(fault->position + 1) +
           " is not a printable ASCII character";
}

std::string KeySource::Load() const {
    const std::string rule =
        " (the key must be exactly " + std::to_string(kLength) + " printable ASCII characters)";
    if (!keyFile_.empty()) {
        const std::string key = FirstLine(keyFile_, "the key file", "the key");
        if (const std::string problem = Problem(key); !problem.empty()) {
            throw SetupError("the first line of the key file " + keyFile_ +
                             " is not a usable key: " + problem + rule);
        }
        return key;
    }
    const char* value = std::getenv(kVariable);
    if (value == nullptr) {
        throw SetupError(std::string("no key for the data files: give --key-file FILE or set ") +
                         kVariable);
    }
    const std::string key = value;
    if (const std::string problem = Problem(key); !problem.empty()) {
        throw SetupError(std::string("the key in ") + kVariable + " is not usable: " + problem +
                         rule);
    }
    return key;
}

}  // namespace korvel::cli
