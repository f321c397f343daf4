#include "cli/group_command.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>

#include "cli/exit_status.h"
#include "cli/group_workers.h"
#include "cli/interrupt_signals.h"
#include "cli/line_batch.h"
#include "cli/output_file.h"
#include "cli/progress_meter.h"
#include "cli/request_line.h"
#include "cli/run_summary.h"
#include "cli/wake_up.h"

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

// How many batches each worker thread may have waiting, being grouped or
// waiting to be written: enough that no worker waits for the reader or the
// writer, few enough that memory stays small whatever the input's length.
constexpr size_t kBatchesPerWorker = 4;

// Reads the inputs into batches, hands them to the workers and writes what
// they give in input order: the responses, the FILE:LINE reports and the
// progress. One thread does all of it, between waits for input and for the
// oldest batch; it is the thread that sees an interrupt. While the input
// pauses, what is grouped is written and flushed, so a host that sends a
// line and waits for its answer gets it.
class GroupRun {
  public:
    GroupRun(std::vector<Input>& inputs, OutputFile& output, ProgressMeter& progress,
             RunSummary& summary, const WakeUp& wake)
        : inputs_(inputs), output_(output), progress_(progress), summary_(summary), wake_(wake) {}

    // False when an interrupt stopped the run. Throws SetupError when an
    // input cannot be read (after the lines before it were written) or the
    // output cannot be written.
    bool Run(GroupWorkers& workers, size_t maxBatches) {
        for (size_t index = 0; index < inputs_.size(); ++index) {
            const int fd = fileno(inputs_[index].stream);
            if (isatty(fd) != 0) {
                // Without this, a run that waits for typed input looks hung.
                progress_.Finish();
                std::fputs(
                    "korvel: reading requests from standard input, one per line; end the input "
                    "with Ctrl-D at the start of a line\n",
                    stderr);
            }
            LineBatchReader reader(fd);
            const LineBatchReader::WaitForInput wait = [&] { return WaitForInput(workers, fd); };
            for (;;) {
                // What is ready goes out first, and a batch must go out to
                // make room for the next.
                while (!pending_.empty() &&
                       (pending_.size() >= maxBatches || workers.Ready(*pending_.front()))) {
                    if (!WriteOldest(workers)) {
                        return false;
                    }
                }
                if (InterruptSignals::Received() != 0) {
                    return false;
                }
                std::unique_ptr<LineBatch> batch = Spare();
                batch->input = index;
                const LineBatchReader::Result result = reader.Next(*batch, wait);
                if (result == LineBatchReader::Result::kInterrupted) {
                    return false;
                }
                if (result == LineBatchReader::Result::kError) {
                    if (!WriteAll(workers)) {
                        return false;
                    }
                    throw SetupError("cannot read " + inputs_[index].name + ": " +
                                     std::strerror(reader.error()));
                }
                if (result == LineBatchReader::Result::kEnd) {
                    spare_.push_back(std::move(batch));
                    break;
                }
                pending_.push_back(std::move(batch));
                workers.Submit(*pending_.back());
            }
        }
        return WriteAll(workers);
    }

  private:
    std::unique_ptr<LineBatch> Spare() {
        if (spare_.empty()) {
            return std::make_unique<LineBatch>();
        }
        std::unique_ptr<LineBatch> batch = std::move(spare_.back());
        spare_.pop_back();
        return batch;
    }

    // The input fd has nothing for now: writes what is grouped, and waits
    // for input, for the next batch to be grouped or for an interrupt.
    bool WaitForInput(GroupWorkers& workers, int fd) {
        for (;;) {
            while (!pending_.empty() && workers.Ready(*pending_.front())) {
                if (!WriteOldest(workers)) {
                    return false;
                }
            }
            if (!Guarded([this] { output_.Flush(); })) {
                return false;
            }
            if (InterruptSignals::Received() != 0) {
                return false;
            }
            pollfd waits[2] = {{fd, POLLIN, 0}, {wake_.fd(), POLLIN, 0}};
            if (poll(waits, 2, -1) < 0 && errno != EINTR) {
                return true;  // the read reports what is wrong
            }
            if (InterruptSignals::Received() != 0) {
                return false;
            }
            if ((waits[1].revents & POLLIN) != 0) {
                wake_.Clear();
            }
            if (waits[0].revents != 0) {
                return true;
            }
        }
    }

    bool WriteAll(GroupWorkers& workers) {
        while (!pending_.empty()) {
            if (!WriteOldest(workers)) {
                return false;
            }
        }
        return true;
    }

    // Runs an output operation; false when a signal cut it short, which is
    // an interrupt and not a write error.
    template <typename Operation>
    static bool Guarded(Operation operation) {
        try {
            operation();
        } catch (const SetupError&) {
            if (InterruptSignals::Received() != 0) {
                return false;
            }
            throw;
        }
        return true;
    }

    // False when the batch was cut short by an interrupt, or the write by
    // one; nothing of such a batch is written.
    bool WriteOldest(GroupWorkers& workers) {
        LineBatch& batch = *pending_.front();
        workers.Wait(batch);
        if (!batch.complete || InterruptSignals::Received() != 0) {
            return false;
        }
        if (batch.input != lineInput_) {
            lineInput_ = batch.input;
            linesBefore_ = 0;
        }
        // The reports and the warnings, in line order.
        auto number = batch.numberValues.begin();
        const auto warnBefore = [&](uint64_t index) {
            for (; number != batch.numberValues.end() && number->index < index; ++number) {
                if (warnedFields_.insert(number->value.field).second) {
                    Report(batch, number->index, "warning: " + NumberWarning(number->value));
                }
            }
        };
        for (const LineBatch::Problem& problem : batch.problems) {
            warnBefore(problem.index);
            Report(batch, problem.index, problem.reason);
        }
        warnBefore(batch.lines);
        if (!Guarded([&] { output_.Write(batch.responses); })) {
            return false;
        }
        linesBefore_ += batch.lines;
        bytesWritten_ += batch.size;
        summary_.Merge(batch.summary);
        progress_.Update(summary_.lines(), bytesWritten_);
        spare_.push_back(std::move(pending_.front()));
        pending_.pop_front();
        return true;
    }

    // FILE:LINE: text, on standard error.
    void Report(const LineBatch& batch, uint64_t index, const std::string& text) {
        progress_.Finish();
        std::fprintf(stderr, "%s:%llu: %s\n", inputs_[batch.input].name.c_str(),
                     static_cast<unsigned long long>(linesBefore_ + index + 1), text.c_str());
    }

    static std::string NumberWarning(const RequestLine::NumberValue& value) {
        return value.field + (value.inList ? " holds a number" : " is a number") +
               "; Korvel reads strings: write \"" + value.text + "\"";
    }

    std::vector<Input>& inputs_;
    OutputFile& output_;
    ProgressMeter& progress_;
    RunSummary& summary_;
    const WakeUp& wake_;
    // Submitted, in input order; and ready for use again.
    std::deque<std::unique_ptr<LineBatch>> pending_;
    std::vector<std::unique_ptr<LineBatch>> spare_;
    // The input of the last batch written and its lines before the next.
    size_t lineInput_ = 0;
    uint64_t linesBefore_ = 0;
    uint64_t bytesWritten_ = 0;  // the input bytes of the lines written
    // The fields warned about: each only once a run.
    std::set<std::string> warnedFields_;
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
    // never leave its temporary file behind. They wake the run when it
    // waits, as the workers do when a batch is grouped.
    const WakeUp wake;
    InterruptSignals signals(wake);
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

    const unsigned jobs = options.jobs == 0 ? DefaultJobs() : options.jobs;
    // One job is the plain loop: no threads, each batch grouped as it is read.
    const unsigned threads = jobs > 1 ? jobs : 0;
    const size_t maxBatches = threads == 0 ? 1 : threads * kBatchesPerWorker;
    GroupRun run(inputs, output, progress, summary, wake);
    bool finished = false;
    {
        GroupWorkers workers(*plugin, options.mode, threads, wake);
        finished = run.Run(workers, maxBatches);
    }
    progress.Finish();
    if (const int signal = InterruptSignals::Received(); !finished || signal != 0) {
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
    const auto count = [](uint64_t n) { return static_cast<unsigned long long>(n); };
    if (summary.notRequests() > 0) {
        std::fprintf(stderr, "korvel: %llu of %llu lines were not requests\n",
                     count(summary.notRequests()), count(summary.lines()));
    }
    if (summary.unanswered() > 0) {
        std::fprintf(stderr, "korvel: %llu requests were answered with {}\n",
                     count(summary.unanswered()));
    }
    if (summary.tooLong() > 0) {
        std::fprintf(stderr,
                     "korvel: %llu answers were too long for the plug-in to report and were "
                     "written as {}\n",
                     count(summary.tooLong()));
    }
    // Every line that got "{}" instead of an answer was reported above.
    if (summary.notRequests() + summary.unanswered() + summary.tooLong() > 0) {
        return kExitSomeLinesNotRequests;
    }
    return kExitOk;
}

}  // namespace korvel::cli
