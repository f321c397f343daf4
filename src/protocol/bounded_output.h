#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace korvel {

// An output stream over a host buffer for RapidJSON's writer: bytes are
// stored only while they fit, and every byte is counted, so the count at the
// end is the full length of the text even when it was cut.
class BoundedOutput {
  public:
    using Ch = char;

    BoundedOutput(char* buffer, uint64_t capacity)
        : buffer_(buffer), capacity_(buffer ? capacity : 0) {}

    void Put(char c) {
        if (count_ < capacity_) {
            buffer_[count_] = c;
        }
        ++count_;
    }
    // The bytes one after the other, copied in one piece while they fit.
    // Most are a few bytes long: those are copied with fixed-size moves,
    // since a copy of a variable length is a library call.
    void Write(const char* bytes, size_t length) {
        if (length <= 16 && capacity_ - count_ >= 16 && count_ <= capacity_) {
            CopyShort(buffer_ + count_, bytes, length);
        } else if (count_ < capacity_ && length > 0) {
            const uint64_t room = capacity_ - count_;
            std::memcpy(buffer_ + count_, bytes, length < room ? length : room);
        }
        count_ += length;
    }
    void Flush() {}

    uint64_t Count() const { return count_; }

  private:
    // Up to sixteen bytes, as two overlapping moves of a fixed size.
    static void CopyShort(char* to, const char* from, size_t length) {
        if (length >= 8) {
            uint64_t head, tail;
            std::memcpy(&head, from, 8);
            std::memcpy(&tail, from + length - 8, 8);
            std::memcpy(to, &head, 8);
            std::memcpy(to + length - 8, &tail, 8);
        } else if (length >= 4) {
            uint32_t head, tail;
            std::memcpy(&head, from, 4);
            std::memcpy(&tail, from + length - 4, 4);
            std::memcpy(to, &head, 4);
            std::memcpy(to + length - 4, &tail, 4);
        } else {
            for (size_t i = 0; i < length; ++i) {
                to[i] = from[i];
            }
        }
    }

    char* buffer_;
    uint64_t capacity_;
    uint64_t count_ = 0;
};

}  // namespace korvel
