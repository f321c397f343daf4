#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::cli {

// The grouping plug-in, loaded with dlopen as any host loads it, and the
// exports the command uses. Responses of any size are handled here: the
// call starts with a modest buffer and is repeated with a buffer of the
// returned length whenever the answer did not fit.
class PluginLoader {
  public:
    static constexpr size_t kInitialBufferSize = 4096;

    // Loads the library; throws SetupError when it cannot be loaded or lacks
    // an export.
    explicit PluginLoader(const std::string& path);
    ~PluginLoader();
    PluginLoader(const PluginLoader&) = delete;
    PluginLoader& operator=(const PluginLoader&) = delete;

    // The library beside the executable (build tree), else the one in the
    // library directory of the install prefix.
    static std::string DefaultPath();

    const std::string& path() const { return path_; }

    bool SetDataFileKey(const std::string& key) const;
    // directory must end with '/'.
    bool Prepare(const std::string& directory) const;
    // The whole response into response; false when the plug-in gave no
    // answer at all (a result of 0 or less).
    bool Process(const std::string& request, std::string& response);
    std::string Schema() const;

    // How many calls had to be repeated with a larger buffer.
    uint64_t bufferGrowths() const { return bufferGrowths_; }

  private:
    void* Resolve(const char* name) const;

    std::string path_;
    void* handle_ = nullptr;
    bool (*setDataFileKey_)(const char*) = nullptr;
    bool (*prepare_)(const char*) = nullptr;
    int32_t (*process_)(int32_t, const char*, char*, uint64_t) = nullptr;
    int32_t (*getSchema_)(char*, uint64_t) = nullptr;

    std::vector<char> buffer_;
    uint64_t bufferGrowths_ = 0;
};

}  // namespace korvel::cli
