#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace korvel::cli {

// Where results go: standard output, or a named file that only appears
// whole. A named file is written under a temporary name in the same
// directory and renamed over the final name by Commit; until then, and
// whenever the object goes without Commit (an error, an interrupt), the
// temporary file is removed, so a failed run never leaves a half file that
// looks complete. A path that names no regular file but a device or FIFO
// (/dev/null, /dev/stdout, a pipe) is written into directly: renaming over
// it would replace it. A link to a file keeps pointing at that file, which
// gets the output.
class OutputFile {
  public:
    // path empty or "-": standard output. Throws SetupError when the path is
    // a directory or the temporary file cannot be created.
    explicit OutputFile(const std::string& path);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Throws SetupError on a write error.
    void Write(std::string_view bytes);
    // Passes what is written so far on (to the temporary file, for a named
    // file); throws SetupError on a write error.
    void Flush();
    // Flushes, closes and renames into place; throws SetupError on failure.
    void Commit();
    // Removes the temporary file now (used on interrupt).
    void Discard();

    const std::string& path() const { return path_; }

  private:
    std::string path_;
    std::string finalPath_;  // path_, or the file that a link at path_ names
    std::string temporaryPath_;
    std::FILE* stream_ = nullptr;
    bool toStdout_ = false;
    bool direct_ = false;  // written in place: no temporary file
};

// Writes a whole file through an OutputFile.
void WriteFileWhole(const std::string& path, std::string_view bytes);

// Whether two paths name one file: the same file when both exist, otherwise
// the same place once made absolute. An output that names an input would
// replace it.
bool NameOneFile(const std::string& first, const std::string& second);

}  // namespace korvel::cli
