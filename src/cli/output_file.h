#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::cli {

// Where results go: standard output, or a named file that only appears
// whole. A named file is written as an unnamed file in the same directory
// (O_TMPFILE), linked into place by Commit; where the file system cannot
// make unnamed files, it is written under a hidden temporary name and
// renamed over the final name instead. Until Commit, and whenever the object
// goes without Commit (an error, an interrupt), the unfinished file is
// removed (an unnamed one also when the process is killed), so a failed run
// never leaves a half file that looks complete. An existing file keeps its
// mode and, as far as the user may give it, its owner; a new one gets what
// the umask allows. A path that names no regular file but a device or FIFO
// (/dev/null, /dev/stdout, a pipe) is written into directly: renaming over
// it would replace it. A link to a file keeps pointing at that file, which
// gets the output.
class OutputFile {
  public:
    enum class Access {
        kUsual,    // the existing file's mode, or what the umask allows
        kPrivate,  // readable and writable by the user only (0600), whatever was there
    };

    // path empty or "-": standard output. Throws SetupError when the path is
    // a directory or the file cannot be created.
    explicit OutputFile(const std::string& path, Access access = Access::kUsual);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Throws SetupError on a write error.
    void Write(std::string_view bytes);
    // Passes what is written so far on (to the unfinished file, for a named
    // file); throws SetupError on a write error.
    void Flush();
    // Flushes, closes and puts the file in place; throws SetupError on
    // failure.
    void Commit();
    // Removes the unfinished file now (used on interrupt).
    void Discard();

    const std::string& path() const { return path_; }

  private:
    // An unnamed file in directory; false where the file system has none.
    bool OpenUnnamed(const std::string& directory, mode_t mode);
    void OpenTemporary(const std::string& directory, mode_t mode);
    // Links the finished unnamed file to finalPath_.
    void LinkIntoPlace(int fd);
    // mode and the owner of an existing file on the new one.
    void SetAccess(int fd, mode_t mode) const;

    std::string path_;
    std::string finalPath_;  // path_, or the file that a link at path_ names
    std::string temporaryPath_;
    std::FILE* stream_ = nullptr;
    bool toStdout_ = false;
    bool direct_ = false;   // written in place: no temporary file
    bool unnamed_ = false;  // an O_TMPFILE file, linked in by Commit
    // The file replaced, when there is one: its mode and owner are kept.
    bool replaces_ = false;
    uid_t owner_ = 0;
    gid_t group_ = 0;
};

// Writes a whole file through an OutputFile.
void WriteFileWhole(const std::string& path, std::string_view bytes,
                    OutputFile::Access access = OutputFile::Access::kUsual);

// Whether two paths name one file: the same file when both exist, otherwise
// the same place once made absolute. An output that names an input would
// replace it.
bool NameOneFile(const std::string& first, const std::string& second);

// An output file of a command and what the command calls it ("output",
// "summary", ...).
struct NamedOutput {
    const char* what;
    std::string path;  // empty or "-" for standard output
};

// Throws SetupError when an output file is also an input or another output:
// renaming the finished file over it would destroy the other.
void CheckOutputsApart(const std::vector<std::string>& inputs,
                       const std::vector<NamedOutput>& outputs);

}  // namespace korvel::cli
