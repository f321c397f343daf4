#include "cli/plugin_loader.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>

#include <filesystem>
#include <system_error>

#include "cli/exit_status.h"

namespace korvel::cli {

namespace {

namespace fs = std::filesystem;

// Calls an export that writes into a buffer and returns the full length:
// when the answer was cut, the call is repeated with a buffer of that length.
template <typename Call>
PluginCaller::Answer CallGrowing(std::vector<char>& buffer, Call call, std::string_view& answer,
                                 uint64_t& growths) {
    for (;;) {
        const int32_t length = call(buffer.data(), buffer.size());
        answer = {};
        if (length <= 0) {
            return PluginCaller::Answer::kNone;
        }
        if (length == PluginCaller::kLongestReported) {
            return PluginCaller::Answer::kTooLong;
        }
        const auto needed = static_cast<size_t>(length);
        if (needed <= buffer.size()) {
            answer = std::string_view(buffer.data(), needed);
            return PluginCaller::Answer::kWhole;
        }
        // Cut: the request is processed again with room for the whole answer.
        buffer.resize(needed);
        ++growths;
    }
}

fs::path ExecutableDirectory() {
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path(".") : self.parent_path();
}

}  // namespace

std::string PluginLoader::DefaultPath() {
    const fs::path here = ExecutableDirectory();
    // The build tree keeps the library beside the command; an installed
    // command finds it in the library directory of its prefix.
    const fs::path candidates[] = {
        here / "libkorvel.so.1",
        here / "libkorvel.so",
        here / KORVEL_RELATIVE_LIBDIR / "libkorvel.so.1",
        here / KORVEL_RELATIVE_LIBDIR / "libkorvel.so",
    };
    for (const fs::path& candidate : candidates) {
        std::error_code error;
        if (fs::is_regular_file(candidate, error)) {
            return candidate.lexically_normal().string();
        }
    }
    throw SetupError("cannot find libkorvel.so beside " + here.string() + " nor in " +
                     (here / KORVEL_RELATIVE_LIBDIR).lexically_normal().string() +
                     "; give --plugin PATH");
}

PluginLoader::PluginLoader(const std::string& file, const std::string& path) : path_(path) {
    // dlopen searches the system's library directories for a name without a
    // slash; a path given by the user means the file itself.
    const std::string name = file.find('/') == std::string::npos ? "./" + file : file;
    handle_ = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* error = dlerror();
        throw SetupError("cannot load the plug-in " + path + ": " +
                         (error != nullptr ? error : "unknown error"));
    }
    setDataFileKey_ = reinterpret_cast<decltype(setDataFileKey_)>(Resolve("CS_SetDataFileKey"));
    prepare_ = reinterpret_cast<decltype(prepare_)>(Resolve("CS_Prepare"));
    process_ = reinterpret_cast<decltype(process_)>(Resolve("CS_Process"));
    getSchema_ = reinterpret_cast<decltype(getSchema_)>(Resolve("CS_GetSchema"));
}

PluginLoader::~PluginLoader() {
    if (handle_ != nullptr) {
        dlclose(handle_);
    }
}

void* PluginLoader::Resolve(const char* name) const {
    void* address = dlsym(handle_, name);
    if (address == nullptr) {
        dlclose(handle_);
        throw SetupError("the plug-in " + path_ + " does not export " + name);
    }
    return address;
}

bool PluginLoader::SetDataFileKey(const std::string& key) const {
    return setDataFileKey_(key.c_str());
}

bool PluginLoader::Prepare(const std::string& directory) const {
    return prepare_(directory.c_str());
}

std::string PluginLoader::Schema() const {
    const int32_t length = getSchema_(nullptr, 0);
    if (length <= 0) {
        return {};
    }
    std::string schema(static_cast<size_t>(length), '\0');
    const int32_t written = getSchema_(schema.data(), schema.size());
    schema.resize(static_cast<size_t>(std::min(written, length)));
    return schema;
}

PluginLoader::ExplainFunction PluginLoader::explain() const {
    void* address = dlsym(handle_, "KORVEL_Explain");
    if (address == nullptr) {
        throw SetupError("the plug-in " + path_ +
                         " does not export KORVEL_Explain, which korvel explain needs");
    }
    return reinterpret_cast<ExplainFunction>(address);
}

namespace {

std::string FdPath(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

// A memory file holding the bytes of the library at path.
int CopyIntoMemory(const std::string& path) {
    const int source = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (source < 0) {
        throw SetupError("cannot read the plug-in " + path + ": " + std::strerror(errno));
    }
    struct stat status {};
    const int copy = fstat(source, &status) == 0 ? memfd_create("korvel-plugin", MFD_CLOEXEC) : -1;
    if (copy < 0) {
        const int error = errno;
        close(source);
        throw SetupError("cannot copy the plug-in " + path + ": " + std::strerror(error));
    }
    off_t offset = 0;
    while (offset < status.st_size) {
        const ssize_t sent =
            sendfile(copy, source, &offset, static_cast<size_t>(status.st_size - offset));
        if (sent <= 0) {
            const int error = sent < 0 ? errno : EIO;
            if (sent < 0 && error == EINTR) {
                continue;
            }
            close(source);
            close(copy);
            throw SetupError("cannot copy the plug-in " + path + ": " + std::strerror(error));
        }
    }
    close(source);
    return copy;
}

}  // namespace

PluginCopy::Files::~Files() {
    for (const int fd : fds) {
        close(fd);
    }
}

PluginCopy::PluginCopy(const std::string& path) {
    files_.fds.push_back(CopyIntoMemory(path));
    // The dynamic loader knows a library by the name it was opened with. A
    // copy unloaded while another thread still held state in it stays
    // loaded under its old name; were its descriptor's number given out
    // again, dlopen would hand back that old copy. Such a name is skipped by
    // giving the file another number.
    for (;;) {
        const std::string name = FdPath(files_.fds.back());
        void* loaded = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
        if (loaded == nullptr) {
            break;
        }
        dlclose(loaded);
        const int next = fcntl(files_.fds.back(), F_DUPFD_CLOEXEC, files_.fds.back() + 1);
        if (next < 0) {
            throw SetupError("cannot load a copy of the plug-in " + path + ": " +
                             std::strerror(errno));
        }
        files_.fds.push_back(next);
    }
    loader_ = std::make_unique<PluginLoader>(FdPath(files_.fds.back()), path);
}

PluginCopy::~PluginCopy() = default;

PluginCaller::PluginCaller(const PluginLoader& plugin)
    : process_(plugin.process()), buffer_(kInitialBufferSize) {}

PluginCaller::Answer PluginCaller::Process(const std::string& request, std::string_view& response) {
    return CallGrowing(
        buffer_,
        [&](char* buffer, size_t size) { return process_(0, request.c_str(), buffer, size); },
        response, bufferGrowths_);
}

ExplainCaller::ExplainCaller(const PluginLoader& plugin)
    : explain_(plugin.explain()), buffer_(kInitialBufferSize) {}

PluginCaller::Answer ExplainCaller::Explain(const std::string& request, int32_t options,
                                            std::string_view& trace) {
    uint64_t growths = 0;
    return CallGrowing(
        buffer_,
        [&](char* buffer, size_t size) { return explain_(request.c_str(), options, buffer, size); },
        trace, growths);
}

}  // namespace korvel::cli
