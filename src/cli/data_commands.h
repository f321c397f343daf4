#pragma once

#include <optional>
#include <string>

#include "cli/data_file_crypt.h"

namespace korvel::cli {

// `korvel data encrypt|decrypt [--force] SRC DST` and `korvel data check DIR`.
int RunDataEncrypt(const std::string& keyFile, const std::string& source,
                   const std::string& destination, const DataFileCrypt::EncryptOptions& options);
int RunDataDecrypt(const std::string& keyFile, const std::string& source,
                   const std::string& destination, bool force);
// Exit status 0 when preparation would succeed with every row, 1 when it
// would fail or rows would not be loaded.
int RunDataCheck(const std::string& keyFile, const std::string& directory, bool json);
// `korvel data rule --data DIR NAME`: a rule, its code lists and its uses.
int RunDataRule(const std::string& keyFile, const std::string& directory, const std::string& name);
// `korvel data lists --data DIR [--find CODE]`: the lists, or those holding CODE.
int RunDataLists(const std::string& keyFile, const std::string& directory,
                 const std::optional<std::string>& code);

}  // namespace korvel::cli
