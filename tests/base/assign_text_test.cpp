#include "base/assign_text.h"

#include <cstddef>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace korvel {
namespace {

// Every length up to past the inline buffer, into strings empty, holding a
// shorter or a longer text, and grown on the heap; NUL bytes are copied as
// any other.
TEST(AssignTextTest, LeavesTheStringEqualToTheText) {
    const std::string source = std::string("AB\0CD", 5) + std::string(60, 'x') + "end";
    for (size_t kept = 0; kept <= 40; kept += 5) {
        for (size_t length = 0; length <= 40; ++length) {
            const std::string_view text(source.data(), length);
            std::string target(source.rbegin(),
                               source.rbegin() + static_cast<std::ptrdiff_t>(kept));
            AssignText(target, text);
            EXPECT_EQ(target, text) << kept << " " << length;
            EXPECT_EQ(target.size(), length);
            EXPECT_EQ(target.c_str()[length], '\0');
        }
    }
}

TEST(AssignTextTest, KeepsTheCapacityOfAGrownString) {
    std::string target(100, 'y');
    const char* buffer = target.data();
    AssignText(target, "I10X");
    EXPECT_EQ(target, "I10X");
    EXPECT_EQ(target.data(), buffer);
}

}  // namespace
}  // namespace korvel
