// The schema document before any preparation, and its buffer rules.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/plugin_library.h"

namespace korvel::testing {
namespace {

constexpr std::string_view kEmptySchema =
    R"({"SchemaHeader":{"Format":"SpellEpisode","Version":"1.4"},"SpellEpisode":{"Modes":[]}})";

TEST(SchemaTest, BeforePreparationNoModeIsListed) {
    PluginLibrary plugin;
    std::vector<char> buffer(1024, 'x');
    const int32_t length = plugin.CS_GetSchema(buffer.data(), buffer.size());
    ASSERT_EQ(length, static_cast<int32_t>(kEmptySchema.size()));
    EXPECT_EQ(std::string_view(buffer.data(), kEmptySchema.size()), kEmptySchema);
    EXPECT_EQ(buffer[kEmptySchema.size()], 'x');
}

TEST(SchemaTest, TheLengthIsReportedWhateverTheCapacity) {
    PluginLibrary plugin;
    const int32_t full = static_cast<int32_t>(kEmptySchema.size());
    EXPECT_EQ(plugin.CS_GetSchema(nullptr, 0), full);

    std::vector<char> none(8, 'x');
    EXPECT_EQ(plugin.CS_GetSchema(none.data(), 0), full);
    EXPECT_EQ(std::string(none.begin(), none.end()), std::string(8, 'x'));

    // A short buffer holds the first bytes only; nothing is written past it.
    std::vector<char> shortBuffer(20 + 8, 'x');
    EXPECT_EQ(plugin.CS_GetSchema(shortBuffer.data(), 20), full);
    EXPECT_EQ(std::string_view(shortBuffer.data(), 20), kEmptySchema.substr(0, 20));
    EXPECT_EQ(std::string(shortBuffer.begin() + 20, shortBuffer.end()), std::string(8, 'x'));

    // A null buffer with a capacity is treated as no room at all.
    EXPECT_EQ(plugin.CS_GetSchema(nullptr, 100), full);
}

TEST(SchemaTest, AFailedPreparationListsNoMode) {
    PluginLibrary plugin;
    EXPECT_FALSE(plugin.Prepare("/nonexistent/korvel/", "0123456789abcdef"));
    EXPECT_EQ(plugin.Schema(), kEmptySchema);
}

}  // namespace
}  // namespace korvel::testing
