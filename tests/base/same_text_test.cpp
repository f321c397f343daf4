#include "base/same_text.h"

#include <cstring>
#include <random>
#include <string>

#include <gtest/gtest.h>

namespace korvel {
namespace {

// Every length across the word boundaries, with bytes of every value: the
// word-wise comparison and head agree with the plain byte-wise ones.
TEST(SameText, AgreesWithByteWiseComparisonAtEveryLength) {
    std::mt19937 random(11);
    for (size_t length = 0; length <= 40; ++length) {
        for (int round = 0; round < 200; ++round) {
            std::string a(length, '\0');
            for (char& c : a) {
                c = static_cast<char>(random() % 256);
            }
            std::string b = a;
            if (length > 0 && round % 2 == 1) {
                b[random() % length] ^= static_cast<char>(1 + random() % 255);
            }
            EXPECT_EQ(SameText(a, b), a == b) << length;
            EXPECT_FALSE(SameText(a, a + 'x')) << length;

            uint64_t expected = 0;
            std::memcpy(&expected, a.data(), length < 8 ? length : 8);
            EXPECT_EQ(TextHead(a), expected) << length;
        }
    }
}

}  // namespace
}  // namespace korvel
