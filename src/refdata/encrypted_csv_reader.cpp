#include "refdata/encrypted_csv_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace korvel {
namespace {

// The position of the first byte in [at, end) that is a quote, the delimiter
// or a line feed, or end. Sixteen bytes are compared at a time where the
// processor can; fields are short, so most searches end in the first step.
inline int32_t FindSpecial(const char* bytes, int32_t at, int32_t end, const CsvOptions& options,
                           const std::array<bool, 256>& special) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8(options.quote);
    const __m128i delimiter = _mm_set1_epi8(options.delimiter);
    const __m128i lineFeed = _mm_set1_epi8('\n');
    while (end - at >= 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
        const __m128i hits = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(block, quote), _mm_cmpeq_epi8(block, delimiter)),
            _mm_cmpeq_epi8(block, lineFeed));
        const int mask = _mm_movemask_epi8(hits);
        if (mask != 0) {
            return at + __builtin_ctz(static_cast<unsigned>(mask));
        }
        at += 16;
    }
#else
    (void)options;
#endif
    while (at < end && !special[static_cast<uint8_t>(bytes[at])]) {
        ++at;
    }
    return at;
}

}  // namespace

EncryptedCsvReader::~EncryptedCsvReader() {
    Close();
}

void EncryptedCsvReader::Close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

void EncryptedCsvReader::Reset(const CsvOptions& options) {
    Close();
    fromMemory_ = false;
    memory_ = {};
    options_ = options;
    special_.fill(false);
    special_[static_cast<uint8_t>(options.quote)] = true;
    special_[static_cast<uint8_t>(options.delimiter)] = true;
    special_['\n'] = true;
    position_ = 0;
    count_ = 0;
    streamFailed_ = false;
    aheadAt_ = 0;
    aheadCount_ = 0;
    aheadEnded_ = false;
    fileSize_ = 0;
    bytesFetched_ = 0;
    line_ = 1;
    recordLine_ = 1;
    fields_.clear();
    openError_ = 0;
}

bool EncryptedCsvReader::open(const std::string& path, std::string_view key,
                              const CsvOptions& options) {
    Reset(options);
    if (!cipher_.SetKey(reinterpret_cast<const uint8_t*>(key.data()), key.size())) {
        return false;
    }
    // Non-blocking only for the open itself, so that a path naming a pipe
    // cannot hang preparation; anything but a regular file is refused (a
    // device such as /dev/zero would never end).
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        openError_ = errno;
        return false;
    }
    struct stat info {};
    const bool described = ::fstat(fd, &info) == 0;
    if (!described || !S_ISREG(info.st_mode)) {
        openError_ = !described ? errno : S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        return false;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) {
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    fd_ = fd;
    fileSize_ = static_cast<uint64_t>(info.st_size);
    SkipHeader();
    return true;
}

void EncryptedCsvReader::OpenPlain(std::string_view text, const CsvOptions& options) {
    Reset(options);
    fromMemory_ = true;
    memory_ = text;
    fileSize_ = text.size();
    SkipHeader();
}

void EncryptedCsvReader::SkipHeader() {
    if (!options_.skipHeader) {
        return;
    }
    // The header is discarded up to its line feed however many chunks it
    // spans; stopping at the end of the first chunk would hand the rest of a
    // long header to the loader as its first record.
    for (;;) {
        Refill();
        const void* lineFeed = std::memchr(buffer_.data(), '\n', static_cast<size_t>(count_));
        if (lineFeed != nullptr) {
            position_ =
                static_cast<int32_t>(static_cast<const uint8_t*>(lineFeed) - buffer_.data()) + 1;
            ++line_;
            return;
        }
        position_ = count_;
        if (count_ != kChunkSize) {
            return;
        }
    }
}

void EncryptedCsvReader::Refill() {
    position_ = 0;
    count_ = 0;
    if (fromMemory_) {
        // The next chunk of the plaintext, as a read of the file would give
        // it after decryption.
        const size_t left = memory_.size() - static_cast<size_t>(bytesFetched_);
        count_ = static_cast<int32_t>(std::min<size_t>(left, kChunkSize));
        std::memcpy(buffer_.data(), memory_.data() + bytesFetched_, static_cast<size_t>(count_));
        streamFailed_ = count_ < kChunkSize;
        bytesFetched_ += static_cast<uint64_t>(count_);
        return;
    }
    while (count_ < kChunkSize) {
        if (aheadAt_ == aheadCount_) {
            if (aheadEnded_) {
                break;
            }
            ReadAhead();
            if (aheadCount_ == 0) {
                break;
            }
        }
        const size_t taken =
            std::min(static_cast<size_t>(kChunkSize - count_), aheadCount_ - aheadAt_);
        std::memcpy(buffer_.data() + count_, ahead_.data() + aheadAt_, taken);
        aheadAt_ += taken;
        count_ += static_cast<int32_t>(taken);
    }
    // A short read is the end of the data, whether end of file or error.
    if (count_ < kChunkSize) {
        streamFailed_ = true;
    }
    bytesFetched_ += static_cast<uint64_t>(count_);
    if (count_ > 0) {
        cipher_.DecryptBuffer(buffer_.data(), buffer_.data(), static_cast<size_t>(count_));
    }
}

void EncryptedCsvReader::ReadAhead() {
    if (ahead_.size() != kReadAhead) {
        ahead_.resize(kReadAhead);
    }
    aheadAt_ = 0;
    aheadCount_ = 0;
    while (aheadCount_ < kReadAhead) {
        ssize_t got = ::read(fd_, ahead_.data() + aheadCount_, kReadAhead - aheadCount_);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        aheadCount_ += static_cast<size_t>(got);
    }
    // A short read is the end of the data, whether end of file or error.
    aheadEnded_ = aheadCount_ < kReadAhead;
}

bool EncryptedCsvReader::ReadPlainLine() {
#if defined(__SSE2__)
    const char* bytes = reinterpret_cast<const char*>(buffer_.data());
    fields_.clear();
    int32_t fieldStart = position_;
    // Sixteen bytes at a time: each block gives the masks of its quotes,
    // delimiters and line feeds, and the fields are cut at the set bits.
    const __m128i quote = _mm_set1_epi8(options_.quote);
    const __m128i delimiter = _mm_set1_epi8(options_.delimiter);
    const __m128i lineFeed = _mm_set1_epi8('\n');
    for (int32_t at = position_; count_ - at >= 16; at += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
        const auto quotes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, quote)));
        auto delimiters =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, delimiter)));
        // A line feed that is also the delimiter ends no record.
        const auto lineFeeds =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, lineFeed))) & ~delimiters;
        // The bytes up to and including the first line feed, or all sixteen.
        const unsigned line = lineFeeds != 0 ? lineFeeds ^ (lineFeeds - 1) : 0xFFFFu;
        if ((quotes & line) != 0) {
            return false;
        }
        delimiters &= line;
        while (delimiters != 0) {
            const int32_t end = at + __builtin_ctz(delimiters);
            fields_.emplace_back(bytes + fieldStart, static_cast<size_t>(end - fieldStart));
            fieldStart = end + 1;
            delimiters &= delimiters - 1;
        }
        if (lineFeeds != 0) {
            const int32_t end = at + __builtin_ctz(lineFeeds);
            fields_.emplace_back(bytes + fieldStart, static_cast<size_t>(end - fieldStart));
            position_ = end + 1;
            ++line_;
            return true;
        }
    }
    // A line that ends in the last bytes of the chunk is read as any other.
    return false;
#else
    // Without SSE2 every record takes the general path.
    return false;
#endif
}

int32_t EncryptedCsvReader::ReadRecord() {
    recordLine_ = line_;
    // Most records are a whole line of the chunk without quotes: those are
    // split where they lie.
    if (position_ < count_ && ReadPlainLine()) {
        return static_cast<int32_t>(fields_.size());
    }
    fields_.clear();
    record_.clear();
    fieldEnds_.clear();
    bool quoted = false;
    bool ended = false;
    const char quote = options_.quote;
    const char delimiter = options_.delimiter;

    while (!ended) {
        if (position_ >= count_ && (fd_ >= 0 || fromMemory_) && !streamFailed_) {
            Refill();
        }
        const char* bytes = reinterpret_cast<const char*>(buffer_.data());
        int32_t at = position_;
        const int32_t end = count_;
        while (at < end) {
            // Ordinary bytes go into the field as one run.
            const int32_t runStart = at;
            at = FindSpecial(bytes, at, end, options_, special_);
            record_.append(bytes + runStart, static_cast<size_t>(at - runStart));
            if (at == end) {
                break;
            }
            const char c = bytes[at++];
            if (c == quote) {
                quoted = !quoted;
            } else if (c == delimiter && !quoted) {
                fieldEnds_.push_back(record_.size());
            } else if (c == '\n') {
                ++line_;
                if (!quoted) {
                    ended = true;
                    break;
                }
                record_.push_back(c);
            } else {
                record_.push_back(c);  // the delimiter inside quotes
            }
        }
        position_ = at;
        if (!ended && count_ != kChunkSize) {
            break;
        }
    }
    const size_t lastStart = fieldEnds_.empty() ? 0 : fieldEnds_.back();
    if (!ended && record_.size() == lastStart) {
        return 0;
    }
    fieldEnds_.push_back(record_.size());
    size_t start = 0;
    for (const size_t fieldEnd : fieldEnds_) {
        fields_.emplace_back(record_.data() + start, fieldEnd - start);
        start = fieldEnd;
    }
    return static_cast<int32_t>(fields_.size());
}

uint64_t EncryptedCsvReader::bytesLeft() const {
    const uint64_t consumed = bytesFetched_ - static_cast<uint64_t>(count_ - position_);
    return fileSize_ > consumed ? fileSize_ - consumed : 0;
}

}  // namespace korvel
