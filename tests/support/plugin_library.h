#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <korvel/korvel.h>

namespace korvel::testing {

// The built plug-in loaded with dlopen, as a host loads it. Each object loads
// its own copy of the library file, so it starts with a processor that has
// never been made or prepared, whatever other tests did before.
class PluginLibrary {
  public:
    PluginLibrary();
    ~PluginLibrary();
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    // The address of an export; fails the test (and returns null) when absent.
    void* Symbol(const char* name) const;

    // The exports, resolved at load.
    int32_t (*GetVersion)() = nullptr;
    IProcessor* (*GetPlugin)() = nullptr;
    PluginInfo* (*Info)(PluginInfo*) = nullptr;
    const char* (*CS_PluginName)() = nullptr;
    const char* (*CS_ProtocolFormat)() = nullptr;
    const char* (*CS_Description)() = nullptr;
    int32_t (*CS_VersionMjr)() = nullptr;
    int32_t (*CS_VersionMnr)() = nullptr;
    bool (*CS_SetDataFileKey)(const char*) = nullptr;
    bool (*CS_Prepare)(const char*) = nullptr;
    int32_t (*CS_Process)(int32_t, const char*, char*, uint64_t) = nullptr;
    int32_t (*CS_GetSchema)(char*, uint64_t) = nullptr;

    // The whole response to a request, grown until it fits.
    std::string Process(const char* request) const;
    // The whole schema document.
    std::string Schema() const;
    // Sets the key and prepares from the directory.
    bool Prepare(const std::string& directory, std::string_view key) const;

  private:
    std::string copyPath_;
    void* handle_ = nullptr;
};

// The path of the built library.
std::string PluginPath();

}  // namespace korvel::testing
