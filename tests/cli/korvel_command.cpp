#include "cli/korvel_command.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace korvel::testing {

namespace {

std::string TempPath(const char* stem) {
    std::string pattern = std::string("/tmp/korvel-cli-") + stem + "-XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0) {
        throw std::runtime_error("cannot create a temporary file");
    }
    close(fd);
    return pattern;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// The controlling side of a new pseudo-terminal.
int OpenTerminal() {
    const int fd = posix_openpt(O_RDWR | O_NOCTTY);
    if (fd < 0 || grantpt(fd) != 0 || unlockpt(fd) != 0) {
        throw std::runtime_error("cannot open a pseudo-terminal");
    }
    return fd;
}

}  // namespace

std::string KorvelCommand::Path() {
    return KORVEL_CLI_PATH;
}

std::vector<std::string> KorvelCommand::Environment() const {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        if (name != "KORVEL_DATA_FILE_KEY" && env_.count(name) == 0) {
            environment.push_back(text);
        }
    }
    for (const auto& [name, value] : env_) {
        environment.push_back(name + "=" + value);
    }
    return environment;
}

void KorvelCommand::Start(const std::vector<std::string>& arguments) {
    outPath_ = TempPath("out");
    errPath_ = TempPath("err");
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (inputFromTerminal_) {
        inputTerminalFd_ = OpenTerminal();
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, ptsname(inputTerminalFd_),
                                         O_RDWR | O_NOCTTY, 0);
    } else {
        posix_spawn_file_actions_adddup2(&actions, pipeFds[0], STDIN_FILENO);
    }
    posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath_.c_str(), O_WRONLY | O_TRUNC,
                                     0600);
    if (errorToTerminal_) {
        terminalFd_ = OpenTerminal();
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, ptsname(terminalFd_),
                                         O_RDWR | O_NOCTTY, 0);
        if (outputToTerminal_) {
            posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
        }
    } else {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath_.c_str(),
                                         O_WRONLY | O_TRUNC, 0600);
    }
    if (!workingDirectory_.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, workingDirectory_.c_str());
    }
    std::vector<std::string> argv = {Path()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<std::string> envp = Environment();
    const int error = posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, Pointers(argv).data(),
                                  Pointers(envp).data());
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[0]);
    inputFd_ = pipeFds[1];
    if (inputFromTerminal_) {
        close(inputFd_);
        inputFd_ = inputTerminalFd_;
    }
    if (error != 0) {
        close(inputFd_);
        throw std::runtime_error(std::string("cannot start korvel: ") + std::strerror(error));
    }
}

void KorvelCommand::Write(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = write(inputFd_, text.data() + done, text.size() - done);
        if (written <= 0) {
            return;  // the command stopped reading
        }
        done += static_cast<size_t>(written);
    }
}

void KorvelCommand::Signal(int signal) const {
    kill(pid_, signal);
}

CommandResult KorvelCommand::Wait() {
    if (inputFromTerminal_) {
        // Ctrl-D at the start of a line: the end of the input.
        Write("\x04");
        inputFd_ = -1;
    }
    if (inputFd_ >= 0) {
        close(inputFd_);
        inputFd_ = -1;
    }
    CommandResult result;
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = ReadFile(outPath_);
    result.err = ReadFile(errPath_);
    if (terminalFd_ >= 0) {
        // Once the command has ended, the terminal holds all it wrote; a read
        // past that fails (EIO) instead of blocking.
        char chunk[4096];
        for (ssize_t n; (n = read(terminalFd_, chunk, sizeof chunk)) > 0;) {
            result.err.append(chunk, static_cast<size_t>(n));
        }
        close(terminalFd_);
        terminalFd_ = -1;
    }
    if (inputTerminalFd_ >= 0) {
        close(inputTerminalFd_);
        inputTerminalFd_ = -1;
    }
    std::filesystem::remove(outPath_);
    std::filesystem::remove(errPath_);
    return result;
}

std::vector<std::string> KorvelCommand::OpenFilesIn(const std::string& directory) const {
    std::vector<std::string> open;
    std::error_code error;
    const std::string prefix = directory + "/";
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", error)) {
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (!error && target.rfind(prefix, 0) == 0) {
            open.push_back(target);
        }
    }
    return open;
}

std::string KorvelCommand::OutputSoFar() const {
    return ReadFile(outPath_);
}

std::string KorvelCommand::ErrorSoFar() const {
    return ReadFile(errPath_);
}

CommandResult KorvelCommand::Run(const std::vector<std::string>& arguments,
                                 const std::string& input) {
    // SIGPIPE would end the test if the command stops reading early.
    signal(SIGPIPE, SIG_IGN);
    Start(arguments);
    Write(input);
    return Wait();
}

TempDir::TempDir() {
    std::string pattern = "/tmp/korvel-cli-dir-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary directory");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::Write(const std::string& name, const std::string& bytes) const {
    const std::string path = File(name);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

std::vector<std::string> TempDir::Entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

}  // namespace korvel::testing
