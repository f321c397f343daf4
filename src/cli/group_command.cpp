#include "cli/group_command.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>

#include "cli/exit_status.h"
#include "cli/interrupt_signals.h"
#include "cli/output_file.h"
#include "cli/progress_meter.h"
#include "cli/request_line.h"
#include "cli/run_summary.h"

namespace korvel::cli {

namespace {

// One input: a named file, or standard input ("-").
struct Input {
    std::string name;
    std::FILE* stream = nullptr;
    bool owned = false;
};

// The size of a regular file; -1 for a pipe or terminal, whose size is not
// known in advance.
int64_t SizeOf(std::FILE* stream) {
    struct stat status {};
    if (fstat(fileno(stream), &status) == 0 && S_ISREG(status.st_mode)) {
        return static_cast<int64_t>(status.st_size);
    }
    return -1;
}

// Opens every input before any work, so that a missing file is a set-up
// error and not a half-done run.
std::vector<Input> OpenInputs(const std::vector<std::string>& names, uint64_t& totalBytes) {
    std::vector<Input> inputs;
    bool sizeKnown = true;
    totalBytes = 0;
    const std::vector<std::string> all = names.empty() ? std::vector<std::string>{"-"} : names;
    for (const std::string& name : all) {
        Input input;
        if (name == "-") {
            input.name = "<stdin>";
            input.stream = stdin;
        } else {
            input.name = name;
            input.stream = std::fopen(name.c_str(), "rb");
            struct stat status {};
            const bool directory = input.stream != nullptr &&
                                   fstat(fileno(input.stream), &status) == 0 &&
                                   S_ISDIR(status.st_mode);
            if (input.stream == nullptr || directory) {
                const int error = errno;
                if (input.stream != nullptr) {
                    std::fclose(input.stream);
                }
                for (Input& opened : inputs) {
                    if (opened.owned) {
                        std::fclose(opened.stream);
                    }
                }
                throw SetupError(directory ? name + " is a directory, not a file of spells"
                                           : "cannot read " + name + ": " + std::strerror(error));
            }
            input.owned = true;
        }
        const int64_t size = SizeOf(input.stream);
        sizeKnown = sizeKnown && size >= 0;
        totalBytes += size >= 0 ? static_cast<uint64_t>(size) : 0;
        inputs.push_back(input);
    }
    if (!sizeKnown) {
        totalBytes = 0;
    }
    return inputs;
}

class LineReader {
  public:
    ~LineReader() { std::free(buffer_); }
    // False at the end of the stream, on a read error or an interrupt.
    bool Next(std::FILE* stream, std::string_view& line, size_t& bytes) {
        const ssize_t length = ::getline(&buffer_, &capacity_, stream);
        if (length < 0) {
            return false;
        }
        bytes = static_cast<size_t>(length);
        size_t end = bytes;
        if (end > 0 && buffer_[end - 1] == '\n') {
            --end;
        }
        line = std::string_view(buffer_, end);
        return true;
    }

  private:
    char* buffer_ = nullptr;
    size_t capacity_ = 0;
};

}  // namespace

int RunGroup(const GroupOptions& options) {
    if (!options.mode.empty() && options.mode != "APC" && options.mode != "NAC") {
        throw SetupError("--mode must be APC or NAC");
    }
    uint64_t totalBytes = 0;
    std::vector<Input> inputs = OpenInputs(options.inputs, totalBytes);
    struct CloseInputs {
        std::vector<Input>& inputs;
        ~CloseInputs() {
            for (Input& input : inputs) {
                if (input.owned) {
                    std::fclose(input.stream);
                }
            }
        }
    } closeInputs{inputs};

    // Renaming the finished output or summary over an input would destroy
    // that input, and a summary over the output would replace the responses.
    const bool outputIsFile = !options.output.empty() && options.output != "-";
    const bool summaryIsFile = !options.summaryFile.empty() && options.summaryFile != "-";
    for (const std::string& name : options.inputs) {
        if (name == "-") {
            continue;
        }
        if (outputIsFile && NameOneFile(name, options.output)) {
            throw SetupError("the output file " + options.output + " is also an input");
        }
        if (summaryIsFile && NameOneFile(name, options.summaryFile)) {
            throw SetupError("the summary file " + options.summaryFile + " is also an input");
        }
    }
    if (outputIsFile && summaryIsFile && NameOneFile(options.output, options.summaryFile)) {
        throw SetupError("the summary file " + options.summaryFile +
                         " is also the output file; name another one");
    }
    if (options.summaryFile == "-" && !outputIsFile) {
        throw SetupError(
            "--summary - would mix the summary into the responses on standard output; "
            "name a file, or write the responses to one with -o");
    }

    std::unique_ptr<PluginLoader> plugin = LoadAndPrepare(options.plugin);
    // Signals are caught before the output file exists, so an interrupt can
    // never leave its temporary file behind.
    InterruptSignals signals;
    OutputFile output(options.output);
    // The summary file too is made now, so that a summary that cannot be
    // written is found before the run and not after it.
    std::optional<OutputFile> summaryOutput;
    if (!options.summaryFile.empty()) {
        summaryOutput.emplace(options.summaryFile);
    }
    ProgressMeter progress(
        ProgressMeter::Wanted(options.quiet, options.output.empty() || options.output == "-"),
        totalBytes);
    RunSummary summary;
    const auto start = std::chrono::steady_clock::now();

    LineReader reader;
    std::string response;
    uint64_t bytesRead = 0;
    for (Input& input : inputs) {
        uint64_t lineNumber = 0;
        std::string_view line;
        size_t bytes = 0;
        while (InterruptSignals::Received() == 0 && reader.Next(input.stream, line, bytes)) {
            ++lineNumber;
            bytesRead += bytes;
            const RequestLine judged = RequestLine::Judge(line, options.mode);
            if (!plugin->Process(judged.request, response)) {
                response = "{}";
            }
            if (judged.isRequest()) {
                summary.AddRequest(judged.episodes, response);
            } else {
                summary.AddNonRequest();
                progress.Finish();
                std::fprintf(stderr, "%s:%llu: %s\n", input.name.c_str(),
                             static_cast<unsigned long long>(lineNumber), judged.problem.c_str());
            }
            response += '\n';
            output.Write(response);
            progress.Update(summary.lines(), bytesRead);
        }
        if (InterruptSignals::Received() != 0) {
            break;
        }
        if (std::ferror(input.stream)) {
            throw SetupError("cannot read " + input.name + ": " + std::strerror(errno));
        }
    }
    progress.Finish();
    if (const int signal = InterruptSignals::Received(); signal != 0) {
        output.Discard();
        std::fprintf(
            stderr, "korvel: interrupted after %llu lines%s\n",
            static_cast<unsigned long long>(summary.lines()),
            options.output.empty() || options.output == "-" ? "" : "; no output file was written");
        return 128 + signal;
    }
    output.Commit();

    summary.SetElapsedSeconds(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    std::fputs(summary.Text().c_str(), stderr);
    if (summaryOutput) {
        summaryOutput->Write(summary.Json());
        summaryOutput->Commit();
    }
    if (summary.notRequests() > 0) {
        std::fprintf(stderr, "korvel: %llu of %llu lines were not requests\n",
                     static_cast<unsigned long long>(summary.notRequests()),
                     static_cast<unsigned long long>(summary.lines()));
        return kExitSomeLinesNotRequests;
    }
    return kExitOk;
}

}  // namespace korvel::cli
