#include "cli/plugin_loader.h"

#include <dlfcn.h>

#include <algorithm>

#include <filesystem>
#include <system_error>

#include "cli/exit_status.h"

namespace korvel::cli {

namespace {

namespace fs = std::filesystem;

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

PluginLoader::PluginLoader(const std::string& path) : path_(path) {
    // dlopen searches the system's library directories for a name without a
    // slash; a path given by the user means the file itself.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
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

PluginCaller::PluginCaller(const PluginLoader& plugin)
    : process_(plugin.process()), buffer_(kInitialBufferSize) {}

bool PluginCaller::Process(const std::string& request, std::string_view& response) {
    for (;;) {
        const int32_t length = process_(0, request.c_str(), buffer_.data(), buffer_.size());
        if (length <= 0) {
            response = {};
            return false;
        }
        const auto needed = static_cast<size_t>(length);
        if (needed <= buffer_.size()) {
            response = std::string_view(buffer_.data(), needed);
            return true;
        }
        // Cut: the request is processed again with room for the whole answer.
        buffer_.resize(needed);
        ++bufferGrowths_;
    }
}

}  // namespace korvel::cli
