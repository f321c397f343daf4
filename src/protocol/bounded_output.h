#pragma once

#include <cstddef>
#include <cstdint>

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
    void Flush() {}

    uint64_t Count() const { return count_; }

  private:
    char* buffer_;
    uint64_t capacity_;
    uint64_t count_ = 0;
};

}  // namespace korvel
