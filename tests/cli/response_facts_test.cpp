// What the run summary and the release comparison read from a response:
// the first member of each name counts, wherever the members stand, and
// values of the wrong type count as absent.

#include "cli/response_facts.h"

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace korvel::cli {
namespace {

using Error = ResponseFacts::Error;
using Episode = ResponseFacts::Episode;

struct FactsCase {
    const char* name;
    std::string response;
    bool answered;
    bool success;
    std::string serviceLine;
    std::string programme;
    std::vector<Error> errors;
    std::vector<Episode> episodes;
};

const FactsCase kFactsCases[] = {
    {"EmptyObject", "{}", false, false, "", "", {}, {}},
    {"NotAnObject", "[{\"Success\":true}]", false, false, "", "", {}, {}},
    {"NotJson", "{\"Success\":true,", false, false, "", "", {}, {}},
    {"TrailingText", "{\"Success\":true} x", false, false, "", "", {}, {}},
    {"SpellLevelFields",
     "{\"Id\":\"S\",\"Success\":true,\"Errors\":[{\"Field\":\"Age\",\"Message\":\"is blank\","
     "\"Value\":\"\",\"Index\":\"\"}],\"DominantServiceLine\":\"SL1\",\"DominantNpoc\":\"N1\","
     "\"Episodes\":[{\"Id\":\"E1\",\"Success\":false,\"Errors\":[{\"Field\":\"Diagnosis\","
     "\"Message\":\"is invalid\",\"Value\":\"X\",\"Index\":\"0\"}],\"ServiceLine\":[\"A\",\"B\"],"
     "\"DominantServiceLine\":\"A\",\"DominantNpoc\":\"N2\"}]}",
     true,
     true,
     "SL1",
     "N1",
     {{"Age", "is blank", "", ""}, {"Diagnosis", "is invalid", "X", "0"}},
     {{false, {"A", "B"}}}},
    {"EpisodeLevelFieldsOfTheFirstEpisode",
     "{\"Success\":true,\"DominantNpoc\":\"N0\",\"Episodes\":[{\"Success\":true,"
     "\"DominantServiceLine\":\"A\",\"DominantNpoc\":\"N1\"},{\"DominantServiceLine\":\"B\","
     "\"DominantNpoc\":\"N2\"}]}",
     true,
     true,
     "A",
     "N1",
     {},
     {{true, {}}, {false, {}}}},
    {"SpellErrorsComeFirstWhereverTheyStand",
     "{\"Episodes\":[{\"Errors\":[{\"Field\":\"E\"}]}],\"Errors\":[{\"Field\":\"S\"}]}",
     true,
     false,
     "",
     "",
     {{"S", "", "", ""}, {"E", "", "", ""}},
     {{false, {}}}},
    {"FirstMemberOfANameCounts",
     "{\"Success\":false,\"Success\":true,\"Errors\":{\"Field\":\"x\"},\"Errors\":[{\"Field\":"
     "\"F\"}],\"Episodes\":[1,{\"Success\":true,\"ServiceLine\":\"S\",\"ServiceLine\":[\"T\"]},"
     "{\"ServiceLine\":[\"U\",7,\"V\"],\"ServiceLine\":[\"W\"]}],\"Episodes\":[{}]}",
     true,
     false,
     "",
     "",
     {},
     {{true, {}}, {false, {"U", "V"}}}},
    {"WrongTypesCountAsAbsent",
     "{\"Errors\":[{\"Field\":5,\"Message\":\"m\",\"Message\":\"n\",\"Extra\":{\"Field\":\"deep\"}}"
     ","
     "\"text\",[{\"Field\":\"nested\"}]],\"DominantServiceLine\":null,\"DominantNpoc\":\"P\","
     "\"Episodes\":[{\"DominantServiceLine\":\"E\",\"Success\":\"true\"}]}",
     true,
     false,
     "",
     "P",
     {{"", "m", "", ""}},
     {{false, {}}}},
    {"ProgrammeWithoutEpisodes",
     "{\"DominantNpoc\":\"P\",\"Episodes\":[]}",
     true,
     false,
     "",
     "P",
     {},
     {}},
    {"EscapedTexts",
     "{\"Errors\":[{\"Field\":\"a\\\"b\",\"Message\":\"caf\\u00e9\",\"Value\":\"\\\\\"}],"
     "\"Success\":true}",
     true,
     true,
     "",
     "",
     {{"a\"b", "caf\xC3\xA9", "\\", ""}},
     {}},
    {"OnlyTheResponsesOwnMembers",
     "{\"X\":{\"Episodes\":[{\"Success\":true}],\"Success\":true,\"DominantServiceLine\":\"D\"},"
     "\"Y\":[{\"Errors\":[{\"Field\":\"F\"}]}],\"Episodes\":[]}",
     true,
     false,
     "",
     "",
     {},
     {}},
};

void PrintTo(const FactsCase& c, std::ostream* os) {
    *os << c.name;
}

class ResponseFactsTest : public ::testing::TestWithParam<FactsCase> {};

TEST_P(ResponseFactsTest, ReadsWhatALookupOfEachNameWouldFind) {
    const FactsCase& c = GetParam();
    const ResponseFacts facts(c.response);
    EXPECT_EQ(facts.answered(), c.answered);
    EXPECT_EQ(facts.success(), c.success);
    EXPECT_EQ(facts.serviceLine(), c.serviceLine);
    EXPECT_EQ(facts.programme(), c.programme);
    EXPECT_EQ(facts.errors(), c.errors);
    EXPECT_EQ(facts.episodes(), c.episodes);
}

INSTANTIATE_TEST_SUITE_P(Responses, ResponseFactsTest, ::testing::ValuesIn(kFactsCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ResponseFacts, TextsOutliveTheResponseTheyWereReadFrom) {
    std::string response =
        "{\"Success\":true,\"DominantServiceLine\":\"SL1\",\"Episodes\":[{\"ServiceLine\":[\"A\"]}]"
        "}";
    const ResponseFacts facts(response);
    response.assign(response.size(), ' ');
    EXPECT_EQ(facts.serviceLine(), "SL1");
    ASSERT_EQ(facts.episodes().size(), 1u);
    EXPECT_EQ(facts.episodes()[0].serviceLines, std::vector<std::string_view>{"A"});
}

}  // namespace
}  // namespace korvel::cli
