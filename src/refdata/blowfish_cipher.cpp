#include "refdata/blowfish_cipher.h"

#include <array>
#include <cstring>

#include "refdata/blowfish_constants.h"

namespace korvel {
namespace {

uint32_t LoadLittleEndian(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

void StoreLittleEndian(uint32_t word, uint8_t* bytes) {
    bytes[0] = static_cast<uint8_t>(word);
    bytes[1] = static_cast<uint8_t>(word >> 8);
    bytes[2] = static_cast<uint8_t>(word >> 16);
    bytes[3] = static_cast<uint8_t>(word >> 24);
}

}  // namespace

bool BlowfishCipher::SetKey(const uint8_t* key, size_t length) {
    if (key == nullptr || length == 0) {
        return false;
    }
    for (size_t box = 0; box < 4; ++box) {
        std::memcpy(sBoxes_[box].data(), kBlowfishInitialWords.data() + box * 256,
                    256 * sizeof(uint32_t));
    }
    std::memcpy(pArray_.data(), kBlowfishInitialWords.data() + 1024, 18 * sizeof(uint32_t));

    size_t j = 0;
    for (uint32_t& subkey : pArray_) {
        uint32_t word = 0;
        for (int k = 0; k < 4; ++k) {
            word = word << 8 | key[j];
            j = (j + 1) % length;
        }
        subkey ^= word;
    }

    uint32_t left = 0;
    uint32_t right = 0;
    for (size_t i = 0; i < pArray_.size(); i += 2) {
        EncryptBlock(left, right);
        pArray_[i] = left;
        pArray_[i + 1] = right;
    }
    for (auto& box : sBoxes_) {
        for (size_t i = 0; i < box.size(); i += 2) {
            EncryptBlock(left, right);
            box[i] = left;
            box[i + 1] = right;
        }
    }
    return true;
}

void BlowfishCipher::EncryptBlock(uint32_t& left, uint32_t& right) const {
    uint32_t l = left;
    uint32_t r = right;
    // Two rounds per step, so the halves swap back and no temporary is needed.
    for (int i = 0; i < 16; i += 2) {
        l ^= pArray_[i];
        r ^= Round(l);
        r ^= pArray_[i + 1];
        l ^= Round(r);
    }
    l ^= pArray_[16];
    r ^= pArray_[17];
    left = r;
    right = l;
}

void BlowfishCipher::DecryptBlock(uint32_t& left, uint32_t& right) const {
    uint32_t l = left;
    uint32_t r = right;
    for (int i = 17; i > 1; i -= 2) {
        l ^= pArray_[i];
        r ^= Round(l);
        r ^= pArray_[i - 1];
        l ^= Round(r);
    }
    l ^= pArray_[1];
    r ^= pArray_[0];
    left = r;
    right = l;
}

// Eight blocks at a time: each round is a chain of dependent table lookups,
// so interleaving independent blocks keeps the processor's loads busy while
// each chain waits (two at a time left most of them idle; sixteen gain no
// more). The last blocks of a buffer go alone.
void BlowfishCipher::DecryptBuffer(const uint8_t* source, uint8_t* destination,
                                   size_t length) const {
    constexpr size_t kBlocks = 8;
    size_t offset = 0;
    for (; offset + 8 * kBlocks <= length; offset += 8 * kBlocks) {
        std::array<uint32_t, kBlocks> l;
        std::array<uint32_t, kBlocks> r;
#pragma GCC unroll 8
        for (size_t b = 0; b < kBlocks; ++b) {
            l[b] = LoadLittleEndian(source + offset + 8 * b);
            r[b] = LoadLittleEndian(source + offset + 8 * b + 4);
        }
#pragma GCC unroll 8
        for (int i = 17; i > 1; i -= 2) {
            const uint32_t first = pArray_[i];
            const uint32_t second = pArray_[i - 1];
#pragma GCC unroll 8
            for (size_t b = 0; b < kBlocks; ++b) {
                l[b] ^= first;
            }
#pragma GCC unroll 8
            for (size_t b = 0; b < kBlocks; ++b) {
                r[b] ^= Round(l[b]) ^ second;
            }
#pragma GCC unroll 8
            for (size_t b = 0; b < kBlocks; ++b) {
                l[b] ^= Round(r[b]);
            }
        }
#pragma GCC unroll 8
        for (size_t b = 0; b < kBlocks; ++b) {
            StoreLittleEndian(r[b] ^ pArray_[0], destination + offset + 8 * b);
            StoreLittleEndian(l[b] ^ pArray_[1], destination + offset + 8 * b + 4);
        }
    }
    for (; offset < length; offset += 8) {
        uint32_t left = LoadLittleEndian(source + offset);
        uint32_t right = LoadLittleEndian(source + offset + 4);
        DecryptBlock(left, right);
        StoreLittleEndian(left, destination + offset);
        StoreLittleEndian(right, destination + offset + 4);
    }
}

void BlowfishCipher::EncryptBuffer(const uint8_t* source, uint8_t* destination,
                                   size_t length) const {
    size_t offset = 0;
    for (; offset + 16 <= length; offset += 16) {
        uint32_t l0 = LoadLittleEndian(source + offset);
        uint32_t r0 = LoadLittleEndian(source + offset + 4);
        uint32_t l1 = LoadLittleEndian(source + offset + 8);
        uint32_t r1 = LoadLittleEndian(source + offset + 12);
        for (int i = 0; i < 16; i += 2) {
            l0 ^= pArray_[i];
            l1 ^= pArray_[i];
            r0 ^= Round(l0) ^ pArray_[i + 1];
            r1 ^= Round(l1) ^ pArray_[i + 1];
            l0 ^= Round(r0);
            l1 ^= Round(r1);
        }
        StoreLittleEndian(r0 ^ pArray_[17], destination + offset);
        StoreLittleEndian(l0 ^ pArray_[16], destination + offset + 4);
        StoreLittleEndian(r1 ^ pArray_[17], destination + offset + 8);
        StoreLittleEndian(l1 ^ pArray_[16], destination + offset + 12);
    }
    for (; offset < length; offset += 8) {
        uint32_t left = LoadLittleEndian(source + offset);
        uint32_t right = LoadLittleEndian(source + offset + 4);
        EncryptBlock(left, right);
        StoreLittleEndian(left, destination + offset);
        StoreLittleEndian(right, destination + offset + 4);
    }
}

}  // namespace korvel
