#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/release_comparison.h"
#include "cli/request_line.h"
#include "cli/run_summary.h"

namespace korvel::cli {

// A run of whole lines of one input and what grouping them gave: the unit
// that is handed to a worker thread and written out in input order. Batches
// are used again and again, so their buffers keep their size.
struct LineBatch {
    // What is reported on a request line: its index in the batch and why.
    struct Problem {
        uint64_t index;
        std::string reason;
    };
    // What the source of the requests found on reading one of them. A
    // request that is not one is answered as an unreadable line is; the
    // others are grouped as they are.
    struct Note {
        uint64_t index;  // of the request line in the batch
        std::string reason;
        bool notRequest = false;
    };

    // Read: the request lines, each ending with '\n' except perhaps the last
    // line of an input, in the first size bytes of buffer.
    size_t input = 0;  // index of the input they come from
    std::vector<char> buffer;
    size_t size = 0;
    // The input line of each request line: firstLine, firstLine + 1, ...;
    // or, when lineNumbers is not empty, the line each one begins on.
    uint64_t firstLine = 1;
    std::vector<uint64_t> lineNumbers;
    std::vector<Note> notes;  // in index order
    // For the requests of an extract, one per request line: what judging the
    // line would read from it, known as it was made.
    struct Made {
        uint64_t episodes = 0;
        std::string group;
        std::string spellId;
    };
    std::vector<Made> made;
    // The input bytes that gave these lines; the codes normalised in making
    // the requests, and the notes reported on requests still grouped.
    uint64_t inputBytes = 0;
    uint64_t normalisedCodes = 0;
    uint64_t inputProblems = 0;

    // A field given a number on a request line: the line's index in the
    // batch. Only the first line of the batch for each field.
    struct NumberValue {
        uint64_t index;
        RequestLine::NumberValue value;
    };

    // Grouped: the responses to the request lines, in the output format.
    uint64_t lines = 0;
    std::string responses;
    std::vector<Problem> problems;
    std::vector<NumberValue> numberValues;
    RunSummary summary;
    // Compared with two releases instead: the comparison of the lines, and
    // each changed line, with where its record starts in responses.
    struct Changed {
        uint64_t index;
        size_t start;
    };
    ReleaseComparison comparison;
    std::vector<Changed> changed;
    // False when an interrupt stopped the grouping part way.
    bool complete = false;
    // What grouping threw, to be thrown again where the batch is written.
    std::exception_ptr error;
    // Set by the worker that grouped it, under the workers' lock.
    bool grouped = false;

    std::string_view text() const { return {buffer.data(), size}; }
    uint64_t LineOf(uint64_t index) const {
        return lineNumbers.empty() ? firstLine + index : lineNumbers[index];
    }
};

// Reads one input in large blocks straight into batches, each cut after the
// last line feed of what was read. A batch is handed out once it holds
// kBatchBytes or more, or as soon as the input has nothing more for now (a
// pipe or terminal), so lines that trickle in are grouped at once and not
// held back for a full batch. Only the part of a line that a read cut off is
// copied, to the start of the next batch; a line longer than a batch makes
// the batch grow. A UTF-8 byte-order mark at the start of the input is
// skipped.
class LineBatchReader {
  public:
    static constexpr size_t kBatchBytes = 64 * 1024;

    enum class Result {
        kBatch,        // batch holds the next lines
        kEnd,          // no more lines
        kInterrupted,  // a signal came
        kError,        // a read failed (after the lines before); error() says why
    };

    // Called when the input has nothing to read for now; returns once it
    // has (or is at its end), or false when an interrupt came.
    using WaitForInput = std::function<bool()>;

    // fd: the open input, read from where it stands.
    explicit LineBatchReader(int fd) : fd_(fd) {}

    // Fills batch.buffer and batch.size; leaves the other members alone.
    Result Next(LineBatch& batch, const WaitForInput& waitForInput);
    // The errno of a failed read.
    int error() const { return error_; }

  private:
    int fd_;
    std::vector<char> rest_;  // the start of a line that the last read cut off
    bool atEnd_ = false;
    bool atStart_ = true;  // nothing of the input handed out yet
    int error_ = 0;
};

}  // namespace korvel::cli
