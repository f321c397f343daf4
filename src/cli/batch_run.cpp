#include "cli/batch_run.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/exit_status.h"
#include "cli/interrupt_signals.h"

namespace korvel::cli {

namespace {

// The size of a regular file; -1 for a pipe or terminal, whose size is not
// known in advance.
int64_t SizeOf(std::FILE* stream) {
    struct stat status {};
    if (fstat(fileno(stream), &status) == 0 && S_ISREG(status.st_mode)) {
        return static_cast<int64_t>(status.st_size);
    }
    return -1;
}

// Runs an output operation; false when a signal cut it short, which is an
// interrupt and not a write error.
template <typename Operation>
bool Guarded(Operation operation) {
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

}  // namespace

InputFiles::InputFiles(const std::vector<std::string>& names) {
    try {
        Open(names);
    } catch (...) {
        Close();
        throw;
    }
}

void InputFiles::Open(const std::vector<std::string>& names) {
    bool sizeKnown = true;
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
                throw SetupError(directory ? name + " is a directory, not a file of spells"
                                           : "cannot read " + name + ": " + std::strerror(error));
            }
            input.owned = true;
        }
        const int64_t size = SizeOf(input.stream);
        sizeKnown = sizeKnown && size >= 0;
        totalBytes_ += size >= 0 ? static_cast<uint64_t>(size) : 0;
        try {
            inputs_.push_back(input);
        } catch (...) {
            if (input.owned) {
                std::fclose(input.stream);
            }
            throw;
        }
    }
    if (!sizeKnown) {
        totalBytes_ = 0;
    }
}

InputFiles::~InputFiles() {
    Close();
}

void InputFiles::Close() {
    for (Input& input : inputs_) {
        if (input.owned) {
            std::fclose(input.stream);
            input.owned = false;
        }
    }
}

// How many batches each worker thread may have waiting, being grouped or
// waiting to be written: enough that no worker waits for the reader or the
// writer, few enough that memory stays small whatever the input's length.
constexpr size_t kBatchesPerWorker = 4;

bool BatchRun::Run(GroupWorkers& workers) {
    const size_t maxBatches = workers.threads() == 0 ? 1 : workers.threads() * kBatchesPerWorker;
    for (size_t index = 0; index < inputs_.size(); ++index) {
        const int fd = fileno(inputs_[index].stream);
        if (isatty(fd) != 0) {
            // Without this, a run that waits for typed input looks hung.
            progress_.Finish();
            std::fputs(rules_.FormatOf(inputs_[index].name) == InputFormat::kCsv
                           ? "korvel: reading a CSV extract from standard input, one row per "
                             "episode after the header; end the input with Ctrl-D at the start "
                             "of a line\n"
                           : "korvel: reading requests from standard input, one per line; end "
                             "the input with Ctrl-D at the start of a line\n",
                       stderr);
        }
        const std::unique_ptr<RequestSource> reader =
            RequestSource::Open(fd, inputs_[index].name, rules_);
        const RequestSource::WaitForInput wait = [&] { return WaitForInput(workers, fd); };
        for (;;) {
            // What is ready goes out first, and a batch must go out to make
            // room for the next.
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
            const RequestSource::Result result = reader->Next(*batch, wait);
            if (result == LineBatchReader::Result::kInterrupted) {
                return false;
            }
            if (result == LineBatchReader::Result::kError) {
                if (!WriteAll(workers)) {
                    return false;
                }
                throw SetupError("cannot read " + inputs_[index].name + ": " +
                                 std::strerror(reader->error()));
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

std::unique_ptr<LineBatch> BatchRun::Spare() {
    if (spare_.empty()) {
        return std::make_unique<LineBatch>();
    }
    std::unique_ptr<LineBatch> batch = std::move(spare_.back());
    spare_.pop_back();
    return batch;
}

// The input fd has nothing for now: writes what is done, and waits for
// input, for the next batch to be done or for an interrupt.
bool BatchRun::WaitForInput(GroupWorkers& workers, int fd) {
    for (;;) {
        while (!pending_.empty() && workers.Ready(*pending_.front())) {
            if (!WriteOldest(workers)) {
                return false;
            }
        }
        if (!Guarded(flush_)) {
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

bool BatchRun::WriteAll(GroupWorkers& workers) {
    while (!pending_.empty()) {
        if (!WriteOldest(workers)) {
            return false;
        }
    }
    return true;
}

// False when the batch was cut short by an interrupt, or the write by one;
// nothing of such a batch is written.
bool BatchRun::WriteOldest(GroupWorkers& workers) {
    LineBatch& batch = *pending_.front();
    workers.Wait(batch);
    if (!batch.complete || InterruptSignals::Received() != 0) {
        return false;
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
    if (!Guarded([&] { write_(batch); })) {
        return false;
    }
    lines_ += batch.lines;
    bytesWritten_ += batch.inputBytes;
    progress_.Update(lines_, bytesWritten_);
    spare_.push_back(std::move(pending_.front()));
    pending_.pop_front();
    return true;
}

// FILE:LINE: text, on standard error.
void BatchRun::Report(const LineBatch& batch, uint64_t index, const std::string& text) {
    progress_.Finish();
    std::fprintf(stderr, "%s:%llu: %s\n", inputs_[batch.input].name.c_str(),
                 static_cast<unsigned long long>(batch.LineOf(index)), text.c_str());
}

std::string BatchRun::NumberWarning(const RequestLine::NumberValue& value) {
    return value.field + (value.inList ? " holds a number" : " is a number") +
           "; Korvel reads strings: write \"" + value.text + "\"";
}

}  // namespace korvel::cli
