#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace korvel {

// Blowfish (64-bit blocks, 16 rounds, key-dependent S-boxes) in ECB mode over
// the data files' block layout: each 8-byte block is two 32-bit halves, L from
// bytes 0-3 and R from bytes 4-7, both little-endian. That is the byte-reverse
// of the reference convention within each 4-byte group.
class BlowfishCipher {
  public:
    // Runs the key schedule; the tables start from the initial constants. A key
    // of zero bytes is refused (false) and leaves the cipher unkeyed.
    bool SetKey(const uint8_t* key, size_t length);

    void EncryptBlock(uint32_t& left, uint32_t& right) const;
    void DecryptBlock(uint32_t& left, uint32_t& right) const;

    // ceil(length / 8) consecutive blocks from source to destination; the two
    // may be the same buffer. Both must hold that many whole blocks.
    void DecryptBuffer(const uint8_t* source, uint8_t* destination, size_t length) const;
    // The forward direction, same layout: what the data tools write.
    void EncryptBuffer(const uint8_t* source, uint8_t* destination, size_t length) const;

  private:
    uint32_t Round(uint32_t x) const {
        return ((sBoxes_[0][x >> 24] + sBoxes_[1][(x >> 16) & 0xFF]) ^
                sBoxes_[2][(x >> 8) & 0xFF]) +
               sBoxes_[3][x & 0xFF];
    }

    std::array<uint32_t, 18> pArray_{};
    std::array<std::array<uint32_t, 256>, 4> sBoxes_{};
};

}  // namespace korvel
