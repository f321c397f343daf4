#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace korvel {

// Byte-for-byte equality of two texts, inlined: codes and field names are a
// few bytes long, and comparing them in machine words is much cheaper than a
// call to memcmp, which the lookups of every episode would otherwise make.
inline bool SameText(std::string_view a, std::string_view b) noexcept {
    const size_t n = a.size();
    if (n != b.size()) {
        return false;
    }
    const char* p = a.data();
    const char* q = b.data();
    if (n >= 8) {
        if (n > 16) {
            if (n > 32) {
                return std::memcmp(p, q, n) == 0;
            }
            // Four overlapping words cover 17 to 32 bytes.
            uint64_t x[4], y[4];
            std::memcpy(&x[0], p, 8);
            std::memcpy(&y[0], q, 8);
            std::memcpy(&x[1], p + 8, 8);
            std::memcpy(&y[1], q + 8, 8);
            std::memcpy(&x[2], p + n - 16, 8);
            std::memcpy(&y[2], q + n - 16, 8);
            std::memcpy(&x[3], p + n - 8, 8);
            std::memcpy(&y[3], q + n - 8, 8);
            return ((x[0] ^ y[0]) | (x[1] ^ y[1]) | (x[2] ^ y[2]) | (x[3] ^ y[3])) == 0;
        }
        // Two overlapping words cover 8 to 16 bytes.
        uint64_t x0, y0, x1, y1;
        std::memcpy(&x0, p, 8);
        std::memcpy(&y0, q, 8);
        std::memcpy(&x1, p + n - 8, 8);
        std::memcpy(&y1, q + n - 8, 8);
        return ((x0 ^ y0) | (x1 ^ y1)) == 0;
    }
    if (n >= 4) {
        uint32_t x0, y0, x1, y1;
        std::memcpy(&x0, p, 4);
        std::memcpy(&y0, q, 4);
        std::memcpy(&x1, p + n - 4, 4);
        std::memcpy(&y1, q + n - 4, 4);
        return ((x0 ^ y0) | (x1 ^ y1)) == 0;
    }
    for (size_t i = 0; i < n; ++i) {
        if (p[i] != q[i]) {
            return false;
        }
    }
    return true;
}

// The first eight bytes of a text as a word, zero-padded when it is shorter.
// Built from fixed-size loads (two overlapping words of four bytes, or three
// single bytes), since a copy of a variable length is a library call.
inline uint64_t TextHead(std::string_view text) noexcept {
    const size_t n = text.size();
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    uint64_t word = 0;
    if (n >= 8) {
        std::memcpy(&word, bytes, 8);
    } else if (n >= 4) {
        uint32_t low = 0;
        uint32_t high = 0;
        std::memcpy(&low, bytes, 4);
        std::memcpy(&high, bytes + n - 4, 4);
        word = low | uint64_t{high} << ((n - 4) * 8);
    } else if (n > 0) {
        word = bytes[0] | uint64_t{bytes[n / 2]} << (n / 2 * 8) |
               uint64_t{bytes[n - 1]} << ((n - 1) * 8);
    }
    return word;
}

}  // namespace korvel
