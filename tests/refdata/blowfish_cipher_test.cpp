#include "refdata/blowfish_cipher.h"

#include <gtest/gtest.h>

// OpenSSL serves only as an independent reference here; its low-level Blowfish
// calls are deprecated but remain the plain ECB primitive.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/blowfish.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace korvel {
namespace {

std::vector<uint8_t> FromHex(const std::string& hex) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

uint32_t BigEndianWord(const std::vector<uint8_t>& bytes, size_t at) {
    return static_cast<uint32_t>(bytes[at]) << 24 | static_cast<uint32_t>(bytes[at + 1]) << 16 |
           static_cast<uint32_t>(bytes[at + 2]) << 8 | bytes[at + 3];
}

// Reverses the bytes of every 4-byte group: the reference convention reads the
// block halves big-endian, the data files little-endian.
std::vector<uint8_t> ReverseGroups(std::vector<uint8_t> bytes) {
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        std::swap(bytes[i], bytes[i + 3]);
        std::swap(bytes[i + 1], bytes[i + 2]);
    }
    return bytes;
}

BlowfishCipher Keyed(const std::vector<uint8_t>& key) {
    BlowfishCipher cipher;
    EXPECT_TRUE(cipher.SetKey(key.data(), key.size()));
    return cipher;
}

std::vector<uint8_t> OpenSslEcb(const std::vector<uint8_t>& key, const std::vector<uint8_t>& in,
                                int direction) {
    BF_KEY schedule;
    BF_set_key(&schedule, static_cast<int>(key.size()), key.data());
    std::vector<uint8_t> out(in.size());
    for (size_t i = 0; i < in.size(); i += 8) {
        BF_ecb_encrypt(in.data() + i, out.data() + i, &schedule, direction);
    }
    return out;
}

struct VectorCase {
    const char* key;
    const char* plain;
    const char* cipher;
};

// The designer's published vectors, written in the reference (big-endian)
// convention.
constexpr VectorCase kPublishedVectors[] = {
    {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
    {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
    {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
    {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
    {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
    {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
    {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
    {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
    {"0131D9619DC1376E", "5CD54CA83DEF57DA", "B1B8CC0B250F09A0"},
    // Variable key lengths: prefixes of one long key.
    {"F0", "FEDCBA9876543210", "F9AD597C49DB005E"},
    {"F0E1D2C3B4A59687", "FEDCBA9876543210", "E87A244E2CC85E82"},
    {"F0E1D2C3B4A5968778695A4B3C2D1E0F", "FEDCBA9876543210", "93142887EE3BE15C"},
    {"F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677", "FEDCBA9876543210", "05044B62FA52D080"},
};

TEST(BlowfishCipherTest, BlocksMatchThePublishedVectors) {
    for (const VectorCase& c : kPublishedVectors) {
        SCOPED_TRACE(std::string("key ") + c.key + " plaintext " + c.plain);
        const BlowfishCipher cipher = Keyed(FromHex(c.key));
        const std::vector<uint8_t> plain = FromHex(c.plain);
        const std::vector<uint8_t> expected = FromHex(c.cipher);

        uint32_t left = BigEndianWord(plain, 0);
        uint32_t right = BigEndianWord(plain, 4);
        cipher.EncryptBlock(left, right);
        EXPECT_EQ(left, BigEndianWord(expected, 0));
        EXPECT_EQ(right, BigEndianWord(expected, 4));
        cipher.DecryptBlock(left, right);
        EXPECT_EQ(left, BigEndianWord(plain, 0));
        EXPECT_EQ(right, BigEndianWord(plain, 4));
    }
}

TEST(BlowfishCipherTest, BuffersUseLittleEndianHalvesOfThePublishedVectors) {
    for (const VectorCase& c : kPublishedVectors) {
        SCOPED_TRACE(std::string("key ") + c.key + " plaintext " + c.plain);
        const BlowfishCipher cipher = Keyed(FromHex(c.key));
        const std::vector<uint8_t> plain = ReverseGroups(FromHex(c.plain));
        const std::vector<uint8_t> expected = ReverseGroups(FromHex(c.cipher));

        std::vector<uint8_t> buffer = plain;
        cipher.EncryptBuffer(buffer.data(), buffer.data(), buffer.size());
        EXPECT_EQ(buffer, expected);
        std::vector<uint8_t> decrypted(buffer.size());
        cipher.DecryptBuffer(buffer.data(), decrypted.data(), buffer.size());
        EXPECT_EQ(decrypted, plain);
    }
}

TEST(BlowfishCipherTest, MatchesOpenSslWithEachGroupByteReversed) {
    std::mt19937 random(20191);
    std::uniform_int_distribution<int> byte(0, 255);
    const size_t keyLengths[] = {1, 5, 16, 16, 16, 33, 56};
    for (size_t keyLength : keyLengths) {
        std::vector<uint8_t> key(keyLength);
        for (uint8_t& b : key) {
            b = static_cast<uint8_t>(byte(random));
        }
        std::vector<uint8_t> data(8 * 97);
        for (uint8_t& b : data) {
            b = static_cast<uint8_t>(byte(random));
        }
        SCOPED_TRACE("key length " + std::to_string(keyLength));
        const BlowfishCipher cipher = Keyed(key);

        std::vector<uint8_t> decrypted(data.size());
        cipher.DecryptBuffer(data.data(), decrypted.data(), data.size());
        EXPECT_EQ(decrypted, ReverseGroups(OpenSslEcb(key, ReverseGroups(data), BF_DECRYPT)));

        std::vector<uint8_t> encrypted = data;
        cipher.EncryptBuffer(encrypted.data(), encrypted.data(), encrypted.size());
        EXPECT_EQ(encrypted, ReverseGroups(OpenSslEcb(key, ReverseGroups(data), BF_ENCRYPT)));
    }
}

TEST(BlowfishCipherTest, OnlyTheLittleEndianEncryptionDecryptsToTheText) {
    const std::string text = "Approach,Y1,1\nSite,Z9,2\nPS_dom,S1,5\n####";
    ASSERT_EQ(text.size() % 8, 0u);
    const std::vector<uint8_t> plain(text.begin(), text.end());
    const std::vector<uint8_t> key(16, 'k');
    const BlowfishCipher cipher = Keyed(key);

    std::vector<uint8_t> bigEndian = OpenSslEcb(key, plain, BF_ENCRYPT);
    cipher.DecryptBuffer(bigEndian.data(), bigEndian.data(), bigEndian.size());
    EXPECT_NE(bigEndian, plain);

    std::vector<uint8_t> littleEndian =
        ReverseGroups(OpenSslEcb(key, ReverseGroups(plain), BF_ENCRYPT));
    cipher.DecryptBuffer(littleEndian.data(), littleEndian.data(), littleEndian.size());
    EXPECT_EQ(littleEndian, plain);
}

TEST(BlowfishCipherTest, DecryptsAPartialLastBlockWhole) {
    const std::vector<uint8_t> key(16, 'k');
    const BlowfishCipher cipher = Keyed(key);
    std::vector<uint8_t> data(24, 0x41);
    cipher.EncryptBuffer(data.data(), data.data(), 24);
    // 13 bytes cover two blocks: the second is decrypted as a whole.
    std::vector<uint8_t> out(24, 0);
    cipher.DecryptBuffer(data.data(), out.data(), 13);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 16), std::vector<uint8_t>(16, 0x41));
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 16, out.end()), std::vector<uint8_t>(8, 0));
    // A length of zero touches nothing.
    std::vector<uint8_t> untouched(8, 7);
    cipher.DecryptBuffer(data.data(), untouched.data(), 0);
    EXPECT_EQ(untouched, std::vector<uint8_t>(8, 7));
}

TEST(BlowfishCipherTest, BuffersOfAnyBlockCountDecryptAsTheirBlocksDo) {
    std::mt19937 random(4099);
    std::uniform_int_distribution<int> byte(0, 255);
    const BlowfishCipher cipher = Keyed({3, 1, 4, 1, 5, 9, 2, 6});
    for (size_t blocks = 0; blocks <= 35; ++blocks) {
        SCOPED_TRACE("blocks " + std::to_string(blocks));
        std::vector<uint8_t> data(8 * blocks);
        for (uint8_t& b : data) {
            b = static_cast<uint8_t>(byte(random));
        }
        std::vector<uint8_t> expected = data;
        for (size_t at = 0; at < expected.size(); at += 8) {
            uint32_t left = expected[at] | expected[at + 1] << 8 | expected[at + 2] << 16 |
                            static_cast<uint32_t>(expected[at + 3]) << 24;
            uint32_t right = expected[at + 4] | expected[at + 5] << 8 | expected[at + 6] << 16 |
                             static_cast<uint32_t>(expected[at + 7]) << 24;
            cipher.DecryptBlock(left, right);
            for (size_t k = 0; k < 4; ++k) {
                expected[at + k] = static_cast<uint8_t>(left >> (8 * k));
                expected[at + 4 + k] = static_cast<uint8_t>(right >> (8 * k));
            }
        }
        std::vector<uint8_t> out(data.size());
        cipher.DecryptBuffer(data.data(), out.data(), data.size());
        EXPECT_EQ(out, expected);
        cipher.DecryptBuffer(data.data(), data.data(), data.size());
        EXPECT_EQ(data, expected);
    }
}

TEST(BlowfishCipherTest, RefusesAnEmptyKey) {
    BlowfishCipher cipher;
    const uint8_t key = 0;
    EXPECT_FALSE(cipher.SetKey(&key, 0));
}

}  // namespace
}  // namespace korvel
