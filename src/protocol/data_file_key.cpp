#include "protocol/data_file_key.h"

#include <cstdlib>
#include <mutex>

#include "refdata/data_file_key_rule.h"

namespace korvel {

namespace {

constexpr const char* kKeyVariable = "KORVEL_DATA_FILE_KEY";

// The host's setting; empty until CS_SetDataFileKey accepted a key. A host
// may set it from one thread while another prepares.
std::string& HostKey() {
    static std::string key;
    return key;
}

std::mutex& HostKeyMutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

bool DataFileKey::IsValid(std::string_view key) {
    return IsDataFileKey(key);
}

bool DataFileKey::Set(const char* key) {
    if (key == nullptr || !IsValid(key)) {
        return false;
    }
    const std::lock_guard<std::mutex> lock(HostKeyMutex());
    HostKey() = key;
    return true;
}

std::optional<std::string> DataFileKey::Current() {
    {
        const std::lock_guard<std::mutex> lock(HostKeyMutex());
        if (!HostKey().empty()) {
            return HostKey();
        }
    }
    const char* fromEnvironment = std::getenv(kKeyVariable);
    if (fromEnvironment != nullptr && IsValid(fromEnvironment)) {
        return std::string(fromEnvironment);
    }
    return std::nullopt;
}

}  // namespace korvel
