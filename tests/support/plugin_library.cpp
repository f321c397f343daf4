#include "support/plugin_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

namespace korvel::testing {

std::string PluginPath() {
    if (const char* path = std::getenv("KORVEL_PLUGIN")) {
        return path;
    }
    return KORVEL_PLUGIN_PATH;
}

PluginLibrary::PluginLibrary() {
    // A copy under a fresh name gets its own static state from dlopen.
    char pattern[] = "/tmp/korvel-plugin-XXXXXX";
    const int fd = mkstemp(pattern);
    if (fd < 0) {
        throw std::runtime_error("cannot create a temporary copy of the plug-in");
    }
    close(fd);
    copyPath_ = pattern;
    std::filesystem::copy_file(PluginPath(), copyPath_,
                               std::filesystem::copy_options::overwrite_existing);
    handle_ = dlopen(copyPath_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const std::string error = dlerror();
        std::filesystem::remove(copyPath_);
        throw std::runtime_error("dlopen failed: " + error);
    }
    GetVersion = reinterpret_cast<decltype(GetVersion)>(Symbol("GetVersion"));
    GetPlugin = reinterpret_cast<decltype(GetPlugin)>(Symbol("GetPlugin"));
    Info = reinterpret_cast<decltype(Info)>(Symbol("Info"));
    CS_PluginName = reinterpret_cast<decltype(CS_PluginName)>(Symbol("CS_PluginName"));
    CS_ProtocolFormat = reinterpret_cast<decltype(CS_ProtocolFormat)>(Symbol("CS_ProtocolFormat"));
    CS_Description = reinterpret_cast<decltype(CS_Description)>(Symbol("CS_Description"));
    CS_VersionMjr = reinterpret_cast<decltype(CS_VersionMjr)>(Symbol("CS_VersionMjr"));
    CS_VersionMnr = reinterpret_cast<decltype(CS_VersionMnr)>(Symbol("CS_VersionMnr"));
    CS_SetDataFileKey = reinterpret_cast<decltype(CS_SetDataFileKey)>(Symbol("CS_SetDataFileKey"));
    CS_Prepare = reinterpret_cast<decltype(CS_Prepare)>(Symbol("CS_Prepare"));
    CS_Process = reinterpret_cast<decltype(CS_Process)>(Symbol("CS_Process"));
    CS_GetSchema = reinterpret_cast<decltype(CS_GetSchema)>(Symbol("CS_GetSchema"));
}

PluginLibrary::~PluginLibrary() {
    if (handle_ != nullptr) {
        dlclose(handle_);
    }
    std::error_code ignored;
    std::filesystem::remove(copyPath_, ignored);
}

void* PluginLibrary::Symbol(const char* name) const {
    void* address = dlsym(handle_, name);
    EXPECT_NE(address, nullptr) << "the plug-in does not export " << name;
    return address;
}

std::string PluginLibrary::Process(const char* request) const {
    std::vector<char> buffer(256);
    for (;;) {
        const int32_t length = CS_Process(0, request, buffer.data(), buffer.size());
        if (length <= 0) {
            return {};
        }
        if (static_cast<size_t>(length) <= buffer.size()) {
            return std::string(buffer.data(), static_cast<size_t>(length));
        }
        buffer.resize(static_cast<size_t>(length));
    }
}

std::string PluginLibrary::Schema() const {
    const int32_t length = CS_GetSchema(nullptr, 0);
    std::string schema(static_cast<size_t>(length), '\0');
    CS_GetSchema(schema.data(), schema.size());
    return schema;
}

bool PluginLibrary::Prepare(const std::string& directory, std::string_view key) const {
    const std::string keyText(key);
    if (!CS_SetDataFileKey(keyText.c_str())) {
        return false;
    }
    return CS_Prepare(directory.c_str());
}

}  // namespace korvel::testing
