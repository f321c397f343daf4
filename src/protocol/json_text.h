#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace korvel {

// The first byte from next on that a JSON text cannot hold as it is (a
// quotation mark, a backslash or a control character below 0x20), or end.
// Eight bytes at a time: in each word those bytes set their top bit in a
// mask whose lowest set bit is exact, since the borrows of these tests run
// only towards higher bytes.
inline const char* FirstSpecialByte(const char* next, const char* end) {
    static_assert(std::endian::native == std::endian::little);
    constexpr uint64_t kOnes = 0x0101010101010101;
    constexpr uint64_t kHighs = 0x8080808080808080;
    while (end - next >= 8) {
        uint64_t word;
        std::memcpy(&word, next, 8);
        const uint64_t quote = word ^ (kOnes * '"');
        const uint64_t backslash = word ^ (kOnes * '\\');
        const uint64_t found =
            ((word - kOnes * 0x20) | (quote - kOnes) | (backslash - kOnes)) & ~word & kHighs;
        if (found != 0) {
            return next + std::countr_zero(found) / 8;
        }
        next += 8;
    }
    while (next != end) {
        const auto c = static_cast<unsigned char>(*next);
        if (c < 0x20 || c == '"' || c == '\\') {
            break;
        }
        ++next;
    }
    return next;
}

}  // namespace korvel
