#pragma once

#include <string>

namespace korvel::cli {

// `korvel data encrypt|decrypt [--force] SRC DST` and `korvel data check DIR`.
int RunDataEncrypt(const std::string& keyFile, const std::string& source,
                   const std::string& destination, bool force);
int RunDataDecrypt(const std::string& keyFile, const std::string& source,
                   const std::string& destination, bool force);
// Exit status 0 when preparation would succeed, 1 when it would fail.
int RunDataCheck(const std::string& keyFile, const std::string& directory, bool json);

}  // namespace korvel::cli
