#include "cli/line_batch.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "cli/interrupt_signals.h"

namespace korvel::cli {

namespace {

// Below this much room left in a batch, the batch grows before a read.
constexpr size_t kMinimumRead = 4096;

// The UTF-8 byte-order mark.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Whether a read would return at once: data, the end, or an error to report.
// A regular file always would. Not after a signal, which the wait sees.
bool Readable(int fd) {
    pollfd input{fd, POLLIN, 0};
    const int ready = poll(&input, 1, 0);
    return ready > 0 || (ready < 0 && errno != EINTR);
}

}  // namespace

LineBatchReader::Result LineBatchReader::Next(LineBatch& batch, const WaitForInput& waitForInput) {
    if (error_ != 0) {
        return Result::kError;
    }
    if (atEnd_) {
        return Result::kEnd;
    }
    std::vector<char>& buffer = batch.buffer;
    if (buffer.size() < std::max(kBatchBytes, rest_.size() + kMinimumRead)) {
        buffer.resize(std::max(kBatchBytes, rest_.size() + kMinimumRead));
    }
    std::copy(rest_.begin(), rest_.end(), buffer.begin());
    size_t size = rest_.size();
    rest_.clear();
    // The end of the last whole line in the buffer; 0 while there is none.
    size_t cut = 0;
    const auto handOut = [&] {
        rest_.assign(buffer.data() + cut, buffer.data() + size);
        batch.size = cut;
        return Result::kBatch;
    };
    for (;;) {
        if (!Readable(fd_)) {
            // The input pauses: the lines so far go out now, and with none
            // the caller may do other work while it waits.
            if (cut > 0) {
                return handOut();
            }
            if (!waitForInput()) {
                return Result::kInterrupted;
            }
        }
        if (buffer.size() - size < kMinimumRead) {
            buffer.resize(buffer.size() * 2);
        }
        const ssize_t got = ::read(fd_, buffer.data() + size, buffer.size() - size);
        if (got < 0) {
            if (errno == EINTR && InterruptSignals::Received() == 0) {
                continue;
            }
            if (errno == EINTR) {
                return Result::kInterrupted;
            }
            // The whole lines before the failure go out first.
            error_ = errno;
            return cut > 0 ? handOut() : Result::kError;
        }
        if (got == 0) {
            // The end of the input: what follows the last line feed is its
            // last line, which has none.
            atEnd_ = true;
            batch.size = size;
            return size > 0 ? Result::kBatch : Result::kEnd;
        }
        size_t readStart = size;
        size += static_cast<size_t>(got);
        if (atStart_) {
            // A byte-order mark that an editor put at the start of the input
            // is no part of its first line. Until three bytes are in, only a
            // start of the mark may be there.
            const size_t seen = std::min(size, kByteOrderMark.size());
            if (std::string_view(buffer.data(), seen) != kByteOrderMark.substr(0, seen)) {
                atStart_ = false;
            } else if (seen == kByteOrderMark.size()) {
                std::memmove(buffer.data(), buffer.data() + seen, size - seen);
                size -= seen;
                readStart = 0;
                atStart_ = false;
            }
        }
        if (const auto* feed = static_cast<const char*>(
                memrchr(buffer.data() + readStart, '\n', size - readStart));
            feed != nullptr) {
            cut = static_cast<size_t>(feed - buffer.data()) + 1;
        }
        if (cut > 0 && size >= kBatchBytes) {
            return handOut();
        }
    }
}

}  // namespace korvel::cli
