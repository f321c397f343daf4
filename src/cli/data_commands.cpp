#include "cli/data_commands.h"

#include <cstdio>

#include "cli/data_check.h"
#include "cli/data_directory.h"
#include "cli/data_file_crypt.h"
#include "cli/data_lookup.h"
#include "cli/exit_status.h"
#include "cli/key_source.h"
#include "refdata/reference_data.h"

namespace korvel::cli {

int RunDataEncrypt(const std::string& keyFile, const std::string& source,
                   const std::string& destination, const DataFileCrypt::EncryptOptions& options) {
    const DataFileCrypt crypt(KeySource(keyFile).Load());
    std::fputs(crypt.EncryptPath(source, destination, options).c_str(), stderr);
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
    return check.wouldPrepare() && !check.losesRows() ? kExitOk : kExitCheckFailed;
}

namespace {

void Print(const std::string& text) {
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
        std::fflush(stdout) != 0) {
        throw SetupError("cannot write standard output");
    }
}

}  // namespace

int RunDataRule(const std::string& keyFile, const std::string& directory, const std::string& name) {
    const auto data = LoadForLookup(DataDirectory(directory), KeySource(keyFile).Load());
    Print(RuleText(*data, name));
    return kExitOk;
}

int RunDataLists(const std::string& keyFile, const std::string& directory,
                 const std::optional<std::string>& code) {
    const auto data = LoadForLookup(DataDirectory(directory), KeySource(keyFile).Load());
    Print(ListsText(*data, code));
    return kExitOk;
}

}  // namespace korvel::cli
