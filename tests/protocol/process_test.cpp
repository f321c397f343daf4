// Request handling of the plug-in before any preparation: the reader, the
// response writer and the buffer rules, seen through CS_Process.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/plugin_library.h"

namespace korvel::testing {
namespace {

constexpr const char* kUnknown =
    R"({"Field":"PLUGIN","Message":"Unknown grouping method, please use APC/NAC","Value":"","Index":"","Section":"episode"})";

std::string Unregistered(const std::string& episodes) {
    return std::string(R"({"Success":false,"Errors":[)") + kUnknown + R"(],"Episodes":[)" +
           episodes + "]}";
}

class ProcessTest : public ::testing::Test {
  protected:
    PluginLibrary plugin;
};

TEST_F(ProcessTest, UnreadableRequestsAreAnsweredWithAnEmptyObject) {
    struct Case {
        const char* name;
        std::string request;
    };
    const std::vector<Case> cases = {
        {"empty text", ""},
        {"white space", "  \n"},
        {"not JSON", "Group=APC"},
        {"syntax error", R"({"Group":"APC","Spell":{})"},
        {"trailing text", R"({"Group":"APC","Spell":{}} x)"},
        {"two values", R"({"Group":"APC","Spell":{}}{})"},
        {"no Group", "{}"},
        {"no Group but a Spell", R"({"Spell":{"Episodes":[]}})"},
        {"group in other case", R"({"group":"APC","Spell":{}})"},
        {"top level is an array", R"([{"Group":"APC","Spell":{}}])"},
        {"top level is a string", R"("APC")"},
        {"Group is a number", R"({"Group":5,"Spell":{}})"},
        {"Group is null", R"({"Group":null,"Spell":{}})"},
        {"Spell missing", R"({"Group":"APC"})"},
        {"Spell is an array", R"({"Group":"APC","Spell":[]})"},
        {"Spell is a string", R"({"Group":"APC","Spell":"S1"})"},
        {"Episodes is an object", R"({"Group":"APC","Spell":{"Episodes":{}}})"},
        {"Episodes is a string", R"({"Group":"APC","Spell":{"Episodes":"E1"}})"},
        {"Episodes element not an object",
         R"({"Group":"APC","Spell":{"Episodes":[{"Id":"E1"},"E2"]}})"},
        {"prefixed Episodes member not an array",
         R"({"Group":"APC","Spell":{"Episodes":[],"Episodes2":5}})"},
        {"deep nesting", std::string(100000, '[')},
        {"deep nesting closed", std::string(100000, '[') + std::string(100000, ']')},
        {"invalid escape", R"({"Group":"APC","Spell":{"Id":"\x"}})"},
    };
    for (const Case& c : cases) {
        char buffer[300];
        EXPECT_EQ(plugin.CS_Process(0, c.request.c_str(), buffer, sizeof buffer), 2) << c.name;
        EXPECT_EQ(std::string(buffer, 2), "{}") << c.name;
    }
    char buffer[300];
    EXPECT_EQ(plugin.CS_Process(0, nullptr, buffer, sizeof buffer), 2);
    EXPECT_EQ(std::string(buffer, 2), "{}");
}

TEST_F(ProcessTest, RequestsBeforePreparationGetTheUnregisteredModeError) {
    struct Case {
        const char* name;
        const char* request;
        std::string response;
    };
    const std::vector<Case> cases = {
        {"the documented example",
         R"({"Group":"Default","Spell":{"Id":"S1","Episodes":[{"Id":"E1"}]}})",
         Unregistered(R"({"Id":"E1","Success":false})")},
        {"a real mode name before preparation", R"({"Group":"APC","Spell":{"Id":"S1"}})",
         Unregistered("")},
        {"an episode without Id begins with Success",
         R"({"Group":"NAC","Spell":{"Episodes":[{"Age":"40"},{"Id":"E2"}]}})",
         Unregistered(R"({"Success":false},{"Id":"E2","Success":false})")},
        {"every member named Episodes... holds episodes, in order",
         R"({"Group":"X","Spell":{"EpisodesB":[{"Id":"B"}],"Id":"S","Episodes":[{"Id":"A"}],"Episodes":[{"Id":"C"}]}})",
         Unregistered(
             R"({"Id":"B","Success":false},{"Id":"A","Success":false},{"Id":"C","Success":false})")},
        {"a member named like the episodes inside an episode is a field",
         R"({"Group":"X","Spell":{"Episodes":[{"Id":"E","Episodes":[{"Id":"F"}]}]}})",
         Unregistered(R"({"Id":"E","Success":false})")},
        {"the episode Id must be a string",
         R"({"Group":"X","Spell":{"Episodes":[{"Id":5},{"Id":["E"]}]}})",
         Unregistered(R"({"Success":false},{"Success":false})")},
        {"a later string member replaces an earlier one",
         R"({"Group":"X","Spell":{"Episodes":[{"Id":"E1","Id":"E2"}]}})",
         Unregistered(R"({"Id":"E2","Success":false})")},
        {"texts end at their first NUL",
         R"({"Group":"X","Spell":{"Episodes":[{"Id":"E1\u0000tail"},{"Id\u0000x":"E2"}]}})",
         Unregistered(R"({"Id":"E1","Success":false},{"Id":"E2","Success":false})")},
        {"a NUL in a member name can make it an episodes member",
         R"({"Group":"X","Spell":{"Episodes\u0000z":[{"Id":"N"}]}})",
         Unregistered(R"({"Id":"N","Success":false})")},
        {"strings are written as the compact writer escapes them",
         R"({"Group":"X","Spell":{"Episodes":[{"Id":"q\"b\\s/\n\t\r\b\f\u0001\u001f\u00e9\u20ac"}]}})",
         Unregistered("{\"Id\":\"q\\\"b\\\\s/\\n\\t\\r\\b\\f\\u0001\\u001F\xC3\xA9\xE2\x82\xAC\","
                      "\"Success\":false}")},
        {"MaxErrors of any type changes nothing",
         R"({"Group":"X","MaxErrors":{"a":1},"Spell":{"Episodes":[{"Id":"E1"}]}})",
         Unregistered(R"({"Id":"E1","Success":false})")},
        {"MaxErrors as a string of digits",
         R"({"Group":"X","MaxErrors":"0","Spell":{"Episodes":[{"Id":"E1"}]}})",
         Unregistered(R"({"Id":"E1","Success":false})")},
        {"MaxErrors negative", R"({"Group":"X","MaxErrors":-3,"Spell":{}})", Unregistered("")},
        {"the first occurrence of a top-level key counts",
         R"({"Group":"X","Spell":{"Episodes":[{"Id":"first"}]},"Spell":{"Episodes":[]},"Group":5})",
         Unregistered(R"({"Id":"first","Success":false})")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(plugin.Process(c.request), c.response) << c.name;
    }

    // Deep nesting inside a field is read and ignored.
    const std::string deep = R"({"Group":"X","Spell":{"Depth":)" + std::string(100000, '[') +
                             std::string(100000, ']') + R"(,"Episodes":[{"Id":"E1"}]}})";
    EXPECT_EQ(plugin.Process(deep.c_str()), Unregistered(R"({"Id":"E1","Success":false})"));
}

TEST_F(ProcessTest, BufferRules) {
    const char* request = R"({"Group":"Default","Spell":{"Id":"S1","Episodes":[{"Id":"E1"}]}})";
    const std::string full = Unregistered(R"({"Id":"E1","Success":false})");

    std::vector<char> small(255, 'x');
    EXPECT_EQ(plugin.CS_Process(0, request, small.data(), small.size()), 0);
    EXPECT_EQ(std::string(small.begin(), small.end()), std::string(255, 'x'));
    EXPECT_EQ(plugin.CS_Process(0, request, nullptr, 4096), 0);
    EXPECT_EQ(plugin.CS_Process(0, nullptr, small.data(), 0), 0);

    std::vector<char> exact(256 + 16, 'x');
    const int32_t length = plugin.CS_Process(0, request, exact.data(), 256);
    EXPECT_EQ(length, static_cast<int32_t>(full.size()));
    EXPECT_EQ(std::string(exact.data(), full.size()), full);
    // No terminating NUL, nothing beyond the response.
    EXPECT_EQ(std::string(exact.begin() + full.size(), exact.end()),
              std::string(exact.size() - full.size(), 'x'));
}

TEST_F(ProcessTest, ALongResponseIsCutAtTheCapacityAndReportsItsFullLength) {
    std::string episodes;
    std::string expected;
    for (int i = 0; i < 20; ++i) {
        episodes += std::string(i ? "," : "") + R"({"Id":"Episode)" + std::to_string(i) + "\"}";
        expected += std::string(i ? "," : "") + R"({"Id":"Episode)" + std::to_string(i) +
                    R"(","Success":false})";
    }
    const std::string request = R"({"Group":"X","Spell":{"Episodes":[)" + episodes + "]}}";
    const std::string full = Unregistered(expected);
    ASSERT_GT(full.size(), 300u);

    std::vector<char> buffer(256 + 64, 'x');
    const int32_t length = plugin.CS_Process(0, request.c_str(), buffer.data(), 256);
    EXPECT_EQ(length, static_cast<int32_t>(full.size()));
    EXPECT_EQ(std::string(buffer.data(), 256), full.substr(0, 256));
    EXPECT_EQ(std::string(buffer.begin() + 256, buffer.end()), std::string(64, 'x'));

    // Called again with room enough, the same request gives the whole text.
    EXPECT_EQ(plugin.Process(request.c_str()), full);
}

}  // namespace
}  // namespace korvel::testing
