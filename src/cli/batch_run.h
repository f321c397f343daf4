#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cli/group_workers.h"
#include "cli/line_batch.h"
#include "cli/progress_meter.h"
#include "cli/request_line.h"
#include "cli/request_source.h"
#include "cli/wake_up.h"

namespace korvel::cli {

// The input files of a run, all opened before any work, so that a missing
// file is a set-up error and not a half-done run; closed when the object
// goes. None, or "-", is standard input.
class InputFiles {
  public:
    struct Input {
        std::string name;
        std::FILE* stream = nullptr;
        bool owned = false;
    };

    // Throws SetupError naming the file that cannot be read.
    explicit InputFiles(const std::vector<std::string>& names);
    ~InputFiles();
    InputFiles(const InputFiles&) = delete;
    InputFiles& operator=(const InputFiles&) = delete;

    const std::vector<Input>& inputs() const { return inputs_; }
    // Their size together; 0 when one is a pipe or terminal.
    uint64_t totalBytes() const { return totalBytes_; }

  private:
    void Open(const std::vector<std::string>& names);
    void Close();

    std::vector<Input> inputs_;
    uint64_t totalBytes_ = 0;
};

// Reads the inputs into batches, hands them to the workers and passes what
// they give on in input order: to the command's writer, and the FILE:LINE
// reports of lines that are not requests to standard error, with the
// progress. One thread does all of it, between waits for input and for the
// oldest batch; it is the thread that sees an interrupt. While the input
// pauses, what is done is written and flushed, so a host that sends a line
// and waits for its answer gets it.
class BatchRun {
  public:
    // Takes one done batch, in input order (LineOf gives the input line of
    // each of its requests). Throws SetupError when it cannot write.
    using Write = std::function<void(const LineBatch& batch)>;
    // Passes on what is written so far; throws SetupError when it cannot.
    using Flush = std::function<void()>;

    // The inputs are read as the rules say (RequestSource).
    BatchRun(const InputFiles& inputs, const RequestRules& rules, Write write, Flush flush,
             ProgressMeter& progress, const WakeUp& wake)
        : inputs_(inputs.inputs()),
          rules_(rules),
          write_(std::move(write)),
          flush_(std::move(flush)),
          progress_(progress),
          wake_(wake) {}

    // False when an interrupt stopped the run. Throws SetupError when an
    // input cannot be read (after the lines before it were written) or the
    // output cannot be written.
    bool Run(GroupWorkers& workers);

    // The lines written so far.
    uint64_t lines() const { return lines_; }

  private:
    std::unique_ptr<LineBatch> Spare();
    bool WaitForInput(GroupWorkers& workers, int fd);
    bool WriteAll(GroupWorkers& workers);
    bool WriteOldest(GroupWorkers& workers);
    void Report(const LineBatch& batch, uint64_t index, const std::string& text);
    static std::string NumberWarning(const RequestLine::NumberValue& value);

    const std::vector<InputFiles::Input>& inputs_;
    const RequestRules& rules_;
    Write write_;
    Flush flush_;
    ProgressMeter& progress_;
    const WakeUp& wake_;
    // Submitted, in input order; and ready for use again.
    std::deque<std::unique_ptr<LineBatch>> pending_;
    std::vector<std::unique_ptr<LineBatch>> spare_;
    uint64_t lines_ = 0;
    uint64_t bytesWritten_ = 0;  // the input bytes of the requests written
    // The fields warned about: each only once a run.
    std::set<std::string> warnedFields_;
};

}  // namespace korvel::cli
