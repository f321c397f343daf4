#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::cli {

// The grouping plug-in, loaded with dlopen as any host loads it, and the
// exports the command uses. Spells go through a PluginCaller.
class PluginLoader {
  public:
    using ProcessFunction = int32_t (*)(int32_t, const char*, char*, uint64_t);
    using ExplainFunction = int32_t (*)(const char*, int32_t, char*, uint64_t);

    // Loads the library; throws SetupError when it cannot be loaded or lacks
    // an export. file is what dlopen opens, path what messages name (the
    // same unless the file is a private copy of the library at path).
    explicit PluginLoader(const std::string& path) : PluginLoader(path, path) {}
    PluginLoader(const std::string& file, const std::string& path);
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
    std::string Schema() const;

    ProcessFunction process() const { return process_; }
    // The trace export; throws SetupError when the plug-in has none (an
    // older build, or another plug-in of the standard protocol).
    ExplainFunction explain() const;

  private:
    void* Resolve(const char* name) const;

    std::string path_;
    void* handle_ = nullptr;
    bool (*setDataFileKey_)(const char*) = nullptr;
    bool (*prepare_)(const char*) = nullptr;
    ProcessFunction process_ = nullptr;
    int32_t (*getSchema_)(char*, uint64_t) = nullptr;
};

// A private copy of the plug-in: the library's bytes copied into an
// anonymous memory file and loaded from /proc/self/fd/N, so the dynamic
// loader takes it for a library of its own, with its own data set. The file
// stays open while the copy is loaded. Several copies live side by side: one
// can be prepared with new data while another goes on answering, and a
// failed preparation leaves the other copies as they were. A copy is
// unloaded when this object goes, once every thread that called it has
// ended (the plug-in keeps per-thread state until then).
class PluginCopy {
  public:
    // Throws SetupError when the library cannot be read, copied or loaded.
    explicit PluginCopy(const std::string& path);
    ~PluginCopy();
    PluginCopy(const PluginCopy&) = delete;
    PluginCopy& operator=(const PluginCopy&) = delete;

    const PluginLoader& plugin() const { return *loader_; }

  private:
    // The memory files, closed after the library is unloaded; more than one
    // when a name had to be skipped (see the constructor).
    struct Files {
        std::vector<int> fds;
        ~Files();
    };
    Files files_;
    std::unique_ptr<PluginLoader> loader_;
};

// One thread's calls of CS_Process, with a response buffer of its own: once
// prepared, the plug-in may be called from many threads at once, each
// through its own caller. Responses of any size are handled here: the call
// starts with a modest buffer and is repeated with a buffer of the returned
// length whenever the answer did not fit.
class PluginCaller {
  public:
    static constexpr size_t kInitialBufferSize = 4096;

    explicit PluginCaller(const PluginLoader& plugin);

    enum class Answer {
        kWhole,    // response holds the whole answer
        kNone,     // the plug-in gave no answer at all (a result of 0 or less)
        kTooLong,  // longer than a result can say, so it cannot be had whole
    };

    // The largest result CS_Process gives: the length of a longer answer is
    // reported as this, so an answer of this length may have been cut.
    static constexpr int32_t kLongestReported = std::numeric_limits<int32_t>::max();

    // The whole response into response, which stays valid until the next
    // call; empty unless the answer is kWhole.
    Answer Process(const std::string& request, std::string_view& response);

    // How many calls had to be repeated with a larger buffer.
    uint64_t bufferGrowths() const { return bufferGrowths_; }

  private:
    PluginLoader::ProcessFunction process_;
    std::vector<char> buffer_;
    uint64_t bufferGrowths_ = 0;
};

// Calls of KORVEL_Explain, with a buffer grown as PluginCaller grows its own.
class ExplainCaller {
  public:
    static constexpr size_t kInitialBufferSize = 1 << 16;

    explicit ExplainCaller(const PluginLoader& plugin);

    // The whole trace into trace, valid until the next call, as
    // PluginCaller::Process answers.
    PluginCaller::Answer Explain(const std::string& request, int32_t options,
                                 std::string_view& trace);

  private:
    PluginLoader::ExplainFunction explain_;
    std::vector<char> buffer_;
};

}  // namespace korvel::cli
