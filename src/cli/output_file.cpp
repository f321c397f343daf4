#include "cli/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "cli/exit_status.h"

namespace korvel::cli {

OutputFile::OutputFile(const std::string& path) : path_(path) {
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
    std::string pattern =
        (directory / ("." + target.filename().string() + ".part-XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        throw SetupError("cannot create a file in " + directory.string() + " for " + path + ": " +
                         std::strerror(errno));
    }
    temporaryPath_ = name.data();
    // mkstemp makes the file private; the result gets the usual mode.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    stream_ = fdopen(fd, "wb");
    if (stream_ == nullptr) {
        close(fd);
        unlink(temporaryPath_.c_str());
        throw SetupError("cannot write " + path + ": " + std::strerror(errno));
    }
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

void WriteFileWhole(const std::string& path, std::string_view bytes) {
    OutputFile file(path);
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

}  // namespace korvel::cli
