#include "cli/data_commands.h"

#include <cstdio>

#include "cli/data_check.h"
#include "cli/data_directory.h"
#include "cli/data_file_crypt.h"
#include "cli/exit_status.h"
#include "cli/key_source.h"

namespace korvel::cli {

int RunDataEncrypt(const std::string& keyFile, const std::string& source,
                   const std::string& destination, bool force) {
    const DataFileCrypt crypt(KeySource(keyFile).Load());
    std::fputs(crypt.EncryptPath(source, destination, force).c_str(), stderr);
    return kExitOk;
}

int RunDataDecrypt(const std::string& keyFile, const std::string& source,
                   const std::string& destination, bool force) {
    const DataFileCrypt crypt(KeySource(keyFile).Load());
    std::fputs(crypt.DecryptPath(source, destination, force).c_str(), stderr);
    return kExitOk;
}

int RunDataCheck(const std::string& keyFile, const std::string& directory, bool json) {
    const std::string checked = DataDirectory(directory);
    const DataCheck check = DataCheck::Run(checked, KeySource(keyFile).Load());
    const std::string text = json ? check.Json() : check.Text();
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    return check.wouldPrepare() ? kExitOk : kExitCheckFailed;
}

}  // namespace korvel::cli
