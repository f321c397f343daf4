// Request handling once the modes are in service: which fields are written,
// in which order, and how the request's texts and lists reach the records.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/minimal_data_files.h"
#include "support/plugin_library.h"

namespace korvel::testing {
namespace {

// One valid episode of the minimal data set, with the given extra members.
std::string ApcRequest(const std::string& top, const std::string& episodeExtra,
                       const std::string& group = "APC") {
    return R"({"Group":")" + group + "\"," + top +
           R"("Spell":{"Id":"S1","Episodes":[{"Id":"E1","PROCODET":"XXX","SEX":"1",)" +
           R"("Diagnosis":["A01"])" + episodeExtra + "}]}}";
}

constexpr const char* kSpellLevel = R"("Id":"S1","DominantNpoc":"NP1","DominantServiceLine":"OC1")";
constexpr const char* kEpisodeLevel =
    R"("Id":"E1","Success":true,"DominantNpoc":"NP1","DominantServiceLine":"OC1","ServiceLine":["OC1"])";

class PreparedProcessTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(plugin.Prepare(dir.path(), kTestKey)); }

    DataDir dir{MinimalDataFiles()};
    PluginLibrary plugin;
};

TEST_F(PreparedProcessTest, ResponsesOfAProcessedSpell) {
    struct Case {
        const char* name;
        std::string request;
        std::string response;
    };
    const std::string plain = std::string(R"({"Success":true,)") + kSpellLevel +
                              R"(,"Episodes":[{)" + kEpisodeLevel + "}]}";
    const std::vector<Case> cases = {
        {"a plain spell", ApcRequest("", ""), plain},
        {"the mode name ends at its first NUL", ApcRequest("", "", R"(APC\u0000x)"), plain},
        {"ExtraEpisodeItems as a string adds nothing",
         ApcRequest(R"("ExtraEpisodeItems":"Age",)", ""), plain},
        {"names are written once for each time they are named",
         ApcRequest(R"("ExtraSpellItems":["Id","DominantServiceLine",3,"Nope"],)", ""),
         std::string(R"({"Success":true,)") + kSpellLevel +
             R"(,"Id":"S1","DominantServiceLine":"OC1","Episodes":[{)" + kEpisodeLevel + "}]}"},
        {"extra episode items by their kind; unknown names write nothing",
         ApcRequest(R"("ExtraEpisodeItems":["Procedure","Diagnosis","Age","CSNum","Id","DGVP"],)",
                    R"(,"Procedure":[],"Age":"40")"),
         std::string(R"({"Success":true,)") + kSpellLevel + R"(,"Episodes":[{)" + kEpisodeLevel +
             R"(,"Procedure":[],"Diagnosis":["A01"],"Age":"40","Id":"E1","DGVP":""}]})"},
        {"non-strings in a list are skipped; an array creates its list",
         ApcRequest(R"("ExtraEpisodeItems":["Diagnosis","Procedure"],)",
                    R"(,"Diagnosis":[5,"B02",null],"Procedure":[7])"),
         std::string(R"({"Success":true,)") + kSpellLevel + R"(,"Episodes":[{)" + kEpisodeLevel +
             R"(,"Diagnosis":["A01","B02"],"Procedure":[]}]})"},
        {"a field given as the wrong kind is not written as that kind",
         ApcRequest(R"("ExtraEpisodeItems":["Age"],)", R"(,"Age":["40"])"), plain},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(plugin.Process(c.request.c_str()), c.response) << c.name;
    }
}

TEST_F(PreparedProcessTest, ModeNamesAreMatchedExactly) {
    const std::string response =
        plugin.Process(R"({"Group":"apc","Spell":{"Id":"S1","Episodes":[{"Id":"E1"}]}})");
    EXPECT_EQ(
        response,
        R"({"Success":false,"Errors":[{"Field":"PLUGIN","Message":"Unknown grouping method, please use APC/NAC","Value":"","Index":"","Section":"episode"}],"Episodes":[{"Id":"E1","Success":false}]})");
}

}  // namespace
}  // namespace korvel::testing
