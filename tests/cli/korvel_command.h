#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace korvel::testing {

// The result of one run of the built korvel command.
struct CommandResult {
    int exitStatus = -1;  // 128 + N when ended by signal N
    std::string out;
    std::string err;
};

// Runs the built korvel command as a user would: with arguments, text on
// standard input, and an environment without KORVEL_DATA_FILE_KEY unless the
// test gives one.
class KorvelCommand {
  public:
    KorvelCommand& Env(const std::string& name, const std::string& value) {
        env_[name] = value;
        return *this;
    }
    // Standard error goes to a pseudo-terminal, as when a user watches.
    KorvelCommand& ErrorToTerminal() {
        errorToTerminal_ = true;
        return *this;
    }
    // Standard output goes to the same pseudo-terminal; what it shows is in
    // the result's err.
    KorvelCommand& OutputToTerminal() {
        errorToTerminal_ = true;
        outputToTerminal_ = true;
        return *this;
    }
    // Standard input is a pseudo-terminal, as when a user types the
    // requests; Write types them and Wait ends the input with Ctrl-D.
    KorvelCommand& InputFromTerminal() {
        inputFromTerminal_ = true;
        return *this;
    }
    // Runs the command in this working directory instead of the test's.
    KorvelCommand& WorkingDirectory(const std::string& directory) {
        workingDirectory_ = directory;
        return *this;
    }
    CommandResult Run(const std::vector<std::string>& arguments, const std::string& input = {});

    // Starts the command with a pipe for standard input and returns at once;
    // Write, Signal and Wait drive it.
    void Start(const std::vector<std::string>& arguments);
    void Write(const std::string& text);
    void Signal(int signal) const;
    // Closes standard input and waits for the command to end.
    CommandResult Wait();
    // While it runs: what it has written to standard output and (unless to
    // a terminal) standard error so far, and its process id.
    std::string OutputSoFar() const;
    std::string ErrorSoFar() const;
    pid_t pid() const { return pid_; }
    // The files in directory that the running command holds open (such as
    // its unfinished output, named or not, which shows as "#N (deleted)").
    std::vector<std::string> OpenFilesIn(const std::string& directory) const;

    static std::string Path();

  private:
    std::vector<std::string> Environment() const;

    std::map<std::string, std::string> env_;
    pid_t pid_ = -1;
    int inputFd_ = -1;
    std::string outPath_, errPath_;
    bool errorToTerminal_ = false;
    bool outputToTerminal_ = false;
    bool inputFromTerminal_ = false;
    int inputTerminalFd_ = -1;
    std::string workingDirectory_;
    int terminalFd_ = -1;
};

// A temporary directory, removed with everything in it when the object goes.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // path() has no trailing '/'.
    const std::string& path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    std::string Write(const std::string& name, const std::string& bytes) const;
    std::vector<std::string> Entries() const;

  private:
    std::string path_;
};

std::string ReadFile(const std::string& path);
std::vector<std::string> Lines(const std::string& text);

}  // namespace korvel::testing
