#include "cli/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

#include "cli/exit_status.h"

namespace korvel::cli {

namespace {

std::string FdPath(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

// A name for a hidden file beside target, not yet taken as far as one can tell
// without making it.
std::string HiddenName(const std::filesystem::path& target) {
    static constexpr char kLetters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<size_t> letter(0, sizeof kLetters - 2);
    std::string suffix(6, 'X');
    for (char& c : suffix) {
        c = kLetters[letter(random)];
    }
    return (target.parent_path() / ("." + target.filename().string() + ".part-" + suffix)).string();
}

}  // namespace

OutputFile::OutputFile(const std::string& path, Access access) : path_(path) {
    if (path.empty() || path == "-") {
        toStdout_ = true;
        stream_ = stdout;
        return;
    }
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (std::filesystem::is_directory(status)) {
        throw SetupError(path + " is a directory; name a file to write");
    }
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        direct_ = true;
        stream_ = std::fopen(path.c_str(), "wb");
        if (stream_ == nullptr) {
            throw SetupError("cannot write " + path + ": " + std::strerror(errno));
        }
        return;
    }
    std::filesystem::path target(path);
    if (std::filesystem::exists(status) && std::filesystem::is_symlink(path, error)) {
        target = std::filesystem::canonical(path, error);
        if (error) {
            target = path;
        }
    }
    finalPath_ = target.string();
    const std::filesystem::path directory =
        target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");

    struct stat existing {};
    mode_t mode = access == Access::kPrivate ? 0600 : 0666;
    if (stat(finalPath_.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
        replaces_ = true;
        owner_ = existing.st_uid;
        group_ = existing.st_gid;
        if (access == Access::kUsual) {
            mode = existing.st_mode & 0777;
        }
    }
    if (!OpenUnnamed(directory.string(), mode)) {
        OpenTemporary((directory / ("." + target.filename().string() + ".part-XXXXXX")).string(),
                      mode);
    }
}

bool OutputFile::OpenUnnamed(const std::string& directory, mode_t mode) {
    // The kernel applies the umask to the mode of a new file.
    const int fd = open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd < 0) {
        return false;
    }
    // It is linked in through /proc; without /proc it could not be.
    if (::access(FdPath(fd).c_str(), F_OK) != 0) {
        close(fd);
        return false;
    }
    unnamed_ = true;
    SetAccess(fd, mode);
    stream_ = fdopen(fd, "wb");
    if (stream_ == nullptr) {
        const int fdopenErrno = errno;
        close(fd);
        throw SetupError("cannot write " + path_ + ": " + std::strerror(fdopenErrno));
    }
    return true;
}

void OutputFile::OpenTemporary(const std::string& pattern, mode_t mode) {
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        throw SetupError("cannot create a file in " +
                         std::filesystem::path(pattern).parent_path().string() + " for " + path_ +
                         ": " + std::strerror(errno));
    }
    temporaryPath_ = name.data();
    // mkstemp makes the file private; a new file gets what the umask allows.
    if (!replaces_) {
        const mode_t mask = umask(0);
        umask(mask);
        mode &= ~mask;
    }
    SetAccess(fd, mode);
    stream_ = fdopen(fd, "wb");
    if (stream_ == nullptr) {
        const int fdopenErrno = errno;
        close(fd);
        unlink(temporaryPath_.c_str());
        temporaryPath_.clear();
        throw SetupError("cannot write " + path_ + ": " + std::strerror(fdopenErrno));
    }
}

void OutputFile::SetAccess(int fd, mode_t mode) const {
    if (replaces_) {
        // Only root may give a file away; a user may still keep its group.
        // The owner goes first, as a change of owner clears some mode bits.
        if (fchown(fd, owner_, group_) != 0) {
            [[maybe_unused]] const int ignored = fchown(fd, static_cast<uid_t>(-1), group_);
        }
        fchmod(fd, mode);
    } else if (!unnamed_) {
        fchmod(fd, mode);  // mkstemp made it 0600
    }
}

void OutputFile::LinkIntoPlace(int fd) {
    const std::string source = FdPath(fd);
    // Straight to the final name when it is free; else beside it, then
    // renamed over it in one step.
    if (linkat(AT_FDCWD, source.c_str(), AT_FDCWD, finalPath_.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        return;
    }
    int linkErrno = errno;
    for (int attempt = 0; attempt < 100 && linkErrno == EEXIST; ++attempt) {
        const std::string hidden = HiddenName(finalPath_);
        if (linkat(AT_FDCWD, source.c_str(), AT_FDCWD, hidden.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            if (std::rename(hidden.c_str(), finalPath_.c_str()) == 0) {
                return;
            }
            const int renameErrno = errno;
            unlink(hidden.c_str());
            throw SetupError("cannot rename the finished output to " + path_ + ": " +
                             std::strerror(renameErrno));
        }
        linkErrno = errno;
    }
    throw SetupError("cannot put the finished output in place as " + path_ + ": " +
                     std::strerror(linkErrno));
}

OutputFile::~OutputFile() {
    if (!toStdout_) {
        Discard();
    }
}

void OutputFile::Write(std::string_view bytes) {
    if (stream_ == nullptr) {
        throw SetupError("cannot write " + path_ + ": the file is closed");
    }
    if (std::fwrite(bytes.data(), 1, bytes.size(), stream_) != bytes.size()) {
        throw SetupError("cannot write " + (toStdout_ ? std::string("standard output") : path_) +
                         ": " + std::strerror(errno));
    }
}

void OutputFile::Flush() {
    if (stream_ != nullptr && std::fflush(stream_) != 0) {
        throw SetupError("cannot write " + (toStdout_ ? std::string("standard output") : path_) +
                         ": " + std::strerror(errno));
    }
}

void OutputFile::Commit() {
    if (toStdout_) {
        if (std::fflush(stdout) != 0) {
            throw SetupError(std::string("cannot write standard output: ") + std::strerror(errno));
        }
        return;
    }
    std::FILE* stream = stream_;
    stream_ = nullptr;
    if (direct_) {
        const bool flushed = std::fflush(stream) == 0;
        const int flushErrno = errno;
        if (std::fclose(stream) != 0 || !flushed) {
            throw SetupError("cannot write " + path_ + ": " + std::strerror(flushErrno));
        }
        return;
    }
    const bool written = std::fflush(stream) == 0 && fsync(fileno(stream)) == 0;
    const int writeErrno = errno;
    if (unnamed_) {
        // Linked while it is still open: closed, an unnamed file is gone.
        try {
            if (!written) {
                throw SetupError("cannot write " + path_ + ": " + std::strerror(writeErrno));
            }
            LinkIntoPlace(fileno(stream));
        } catch (...) {
            std::fclose(stream);
            throw;
        }
        if (std::fclose(stream) != 0) {
            throw SetupError("cannot write " + path_ + ": " + std::strerror(errno));
        }
        return;
    }
    const bool closed = std::fclose(stream) == 0;
    if (!written || !closed) {
        unlink(temporaryPath_.c_str());
        temporaryPath_.clear();
        throw SetupError("cannot write " + path_ + ": " + std::strerror(writeErrno));
    }
    if (std::rename(temporaryPath_.c_str(), finalPath_.c_str()) != 0) {
        const int renameErrno = errno;
        unlink(temporaryPath_.c_str());
        temporaryPath_.clear();
        throw SetupError("cannot rename the finished output to " + path_ + ": " +
                         std::strerror(renameErrno));
    }
    temporaryPath_.clear();
}

void OutputFile::Discard() {
    if (toStdout_) {
        return;
    }
    if (stream_ != nullptr) {
        std::fclose(stream_);
        stream_ = nullptr;
    }
    if (!temporaryPath_.empty()) {
        unlink(temporaryPath_.c_str());
        temporaryPath_.clear();
    }
}

void WriteFileWhole(const std::string& path, std::string_view bytes, OutputFile::Access access) {
    OutputFile file(path, access);
    file.Write(bytes);
    file.Commit();
}

bool NameOneFile(const std::string& first, const std::string& second) {
    std::error_code error;
    if (std::filesystem::equivalent(first, second, error)) {
        return true;
    }
    const auto a = std::filesystem::weakly_canonical(first, error);
    if (error) {
        return false;
    }
    const auto b = std::filesystem::weakly_canonical(second, error);
    return !error && a == b;
}

void CheckOutputsApart(const std::vector<std::string>& inputs,
                       const std::vector<NamedOutput>& outputs) {
    const auto isFile = [](const std::string& path) { return !path.empty() && path != "-"; };
    for (const std::string& name : inputs) {
        if (name == "-") {
            continue;
        }
        for (const NamedOutput& output : outputs) {
            if (isFile(output.path) && NameOneFile(name, output.path)) {
                throw SetupError(std::string("the ") + output.what + " file " + output.path +
                                 " is also an input");
            }
        }
    }
    for (size_t first = 0; first < outputs.size(); ++first) {
        for (size_t second = first + 1; second < outputs.size(); ++second) {
            const NamedOutput& a = outputs[first];
            const NamedOutput& b = outputs[second];
            if (isFile(a.path) && isFile(b.path) && NameOneFile(a.path, b.path)) {
                throw SetupError(std::string("the ") + b.what + " file " + b.path +
                                 " is also the " + a.what + " file; name another one");
            }
        }
    }
}

}  // namespace korvel::cli
