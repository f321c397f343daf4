#include "refdata/code_table.h"

#include <random>
#include <string>
#include <unordered_map>

#include <gtest/gtest.h>

namespace korvel {
namespace {

TEST(CodeTable, AnEmptyTableFindsNothing) {
    const CodeTable<int> table;
    table.Prefetch("I21");
    EXPECT_EQ(table.Find("I21"), nullptr);
    EXPECT_EQ(table.Find(""), nullptr);
    EXPECT_EQ(table.Find("A_LONGER_CODE"), nullptr);
}

// Codes that differ only in their length, in a byte that packing could lose,
// or in being short or long must stay apart.
TEST(CodeTable, KeepsApartCodesThatPackAlike) {
    const std::string codes[] = {"",
                                 "A",
                                 std::string("A\0", 2),
                                 "AB",
                                 "I210",
                                 "I2100",
                                 "I21000",
                                 "I210000",
                                 "I2100000",
                                 "I21000000",
                                 "\xff\xff\xff\xff\xff\xff\xff"};
    CodeTable<int> table;
    int value = 0;
    for (const std::string& code : codes) {
        table[code] = ++value;
    }
    EXPECT_EQ(table.size(), std::size(codes));
    value = 0;
    for (const std::string& code : codes) {
        const int* found = table.Find(code);
        ASSERT_NE(found, nullptr) << code;
        EXPECT_EQ(*found, ++value) << code;
    }
    EXPECT_EQ(table.Find("I21"), nullptr);
    EXPECT_EQ(table.Find(std::string("AB\0", 3)), nullptr);
    EXPECT_EQ(table.Find("I21000001"), nullptr);
}

// Through many doublings, against a standard map: every code added is found
// with its latest value, and codes never added are not.
TEST(CodeTable, AgreesWithAStandardMapThroughGrowth) {
    std::mt19937 random(7);
    const auto code = [&random] {
        std::string text(1 + random() % 9, ' ');
        for (char& c : text) {
            c = static_cast<char>('0' + random() % 12);
        }
        return text;
    };
    std::unordered_map<std::string, uint32_t> expected;
    // One table grown step by step, one with its room made first.
    CodeTable<uint32_t> grown;
    CodeTable<uint32_t> reserved;
    reserved.Reserve(15000);
    for (uint32_t i = 0; i < 20000; ++i) {
        const std::string text = code();
        expected[text] = i;
        grown[text] = i;
        reserved[text] = i;
    }
    for (const CodeTable<uint32_t>* table : {&grown, &reserved}) {
        EXPECT_EQ(table->size(), expected.size());
        for (const auto& [text, value] : expected) {
            table->Prefetch(text);
            const uint32_t* found = table->Find(text);
            ASSERT_NE(found, nullptr) << text;
            EXPECT_EQ(*found, value) << text;
        }
    }
    for (int i = 0; i < 20000; ++i) {
        const std::string text = code();
        if (expected.count(text) == 0) {
            EXPECT_EQ(grown.Find(text), nullptr) << text;
            EXPECT_EQ(reserved.Find(text), nullptr) << text;
        }
    }
}

}  // namespace
}  // namespace korvel
