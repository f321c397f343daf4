// Both grouping modes end to end: the built plug-in loaded with dlopen,
// prepared from an encrypted data directory, answering whole spells.
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modes/grouping_test_data.h"
#include "support/data_dir_builder.h"
#include "support/plugin_library.h"

namespace korvel::testing {
namespace {

// Valid fields shared by the episodes below; each adds its own PROCODET,
// diagnoses and procedures.
#define APC_FIELDS R"("ADMIMETH":"11","Age":"25","SEX":"1","MAINSPEF":"300","CLASSPAT":"1",)"
#define NAC_FIELDS R"("Age":"70","ATTENDED":"5","SEX":"2","MAINSPEF":"300","REFSOURC":"05",)"

struct Case {
    const char* name;
    const char* request;
    const char* response;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class GroupingEndToEndTest : public ::testing::TestWithParam<Case> {
  protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<DataDir>(GroupingTestData());
        plugin_ = std::make_unique<PluginLibrary>();
        prepared_ = plugin_->Prepare(dir_->path(), kTestKey);
    }
    static void TearDownTestSuite() {
        plugin_.reset();
        dir_.reset();
    }

    static std::unique_ptr<DataDir> dir_;
    static std::unique_ptr<PluginLibrary> plugin_;
    static bool prepared_;
};
std::unique_ptr<DataDir> GroupingEndToEndTest::dir_;
std::unique_ptr<PluginLibrary> GroupingEndToEndTest::plugin_;
bool GroupingEndToEndTest::prepared_ = false;

TEST_P(GroupingEndToEndTest, AnswersTheWholeSpell) {
    ASSERT_TRUE(prepared_);
    EXPECT_EQ(plugin_->Process(GetParam().request), GetParam().response);
}

// E1: SL1, SL2 and SL3 (DGVP A01), episode dominance SL2; E2: SL2 only, DGVP
// C03 (tied with B02, first wins). The spell's dominant line is SL1.
const Case kApcCases[] = {
    {"TwoValidEpisodes",
     R"({"Group":"APC","Spell":{"Id":"S1","Episodes":[)"
     R"({"Id":"E1",)" APC_FIELDS
     R"("TRETSPEF":"300","PROCODET":"RXX","Diagnosis":["I10","J18"],"Procedure":["A01"]},)"
     R"({"Id":"E2",)" APC_FIELDS
     R"("TRETSPEF":"300","PROCODET":"RXX","Diagnosis":["J18"],"Procedure":["C03","B02"]}]}})",
     R"({"Success":true,"Id":"S1","DominantNpoc":"NP1","DominantServiceLine":"OC1","Episodes":[)"
     R"({"Id":"E1","Success":true,"DominantNpoc":"NP2","DominantServiceLine":"OC2","ServiceLine":["AA3","OC1","OC2"]},)"
     R"({"Id":"E2","Success":true,"DominantNpoc":"NP2","DominantServiceLine":"OC2","ServiceLine":["OC2"]}]})"},

    // E2 lacks PROCODET but brings SL3, which then dominates the spell; E3
    // has a bad SEX and no primary diagnosis.
    {"EpisodesFailingValidation",
     R"({"Group":"APC","Spell":{"Id":"S2","Episodes":[)"
     R"({"Id":"E1",)" APC_FIELDS
     R"("TRETSPEF":"300","PROCODET":"RXX","Diagnosis":["J18"],"Procedure":["B02"]},)"
     R"({"Id":"E2",)" APC_FIELDS R"("TRETSPEF":"300","Diagnosis":["I10"],"ServiceLine":["SL3"]},)"
     R"({"Id":"E3","ADMIMETH":"11","Age":"25","SEX":"9","MAINSPEF":"300","CLASSPAT":"1","TRETSPEF":"300","PROCODET":"RXX"}]}})",
     R"({"Success":true,"Id":"S2","DominantNpoc":"NP3","DominantServiceLine":"AA3","Episodes":[)"
     R"({"Id":"E1","Success":true,"DominantNpoc":"NP2","DominantServiceLine":"OC2","ServiceLine":["OC2"]},)"
     R"({"Id":"E2","Success":false,"Errors":[{"Field":"PROCODET","Message":"is blank","Value":"","Index":""}],"ServiceLine":["AA3"]},)"
     R"({"Id":"E3","Success":false,"Errors":[{"Field":"SEX","Message":"is invalid","Value":"9","Index":""},)"
     R"({"Field":"Diagnosis","Message":"is blank","Value":"","Index":"0"}],"ServiceLine":[]}]})"},

    // Without a spell "Id", only E2 with its own "SpellId" passes the check;
    // all three are grouped.
    {"SpellWithoutId",
     R"({"Group":"APC","Spell":{"Episodes":[)"
     R"({"Id":"E1",)" APC_FIELDS R"("TRETSPEF":"300","PROCODET":"RXX","Diagnosis":["I10"]},)"
     R"({"Id":"E2","SpellId":"S9",)" APC_FIELDS
     R"("TRETSPEF":"300","PROCODET":"RXX","Diagnosis":["J18"]},)"
     R"({"Id":"E3","SpellId":"",)" APC_FIELDS
     R"("TRETSPEF":"300","PROCODET":"RXX","Diagnosis":["J18"]}]}})",
     R"({"Success":true,"Id":"","DominantNpoc":"NP1","DominantServiceLine":"OC1","Episodes":[)"
     R"({"Id":"E1","Success":false,"Errors":[{"Field":"Id","Message":"is blank","Value":"","Index":"","Section":"spell"}],)"
     R"("DominantNpoc":"NP1","DominantServiceLine":"OC1","ServiceLine":["OC1"]},)"
     R"({"Id":"E2","Success":true,"DominantNpoc":"NP2","DominantServiceLine":"OC2","ServiceLine":["OC2"]},)"
     R"({"Id":"E3","Success":false,"Errors":[{"Field":"Id","Message":"is blank","Value":"","Index":"","Section":"spell"}],)"
     R"("DominantNpoc":"NP2","DominantServiceLine":"OC2","ServiceLine":["OC2"]}]})"},

    {"EmptySpellIdFailsEvenWithSpellId",
     R"({"Group":"APC","Spell":{"Id":"S3","Episodes":[)"
     R"({"Id":"E1","SpellId":"",)" APC_FIELDS
     R"("TRETSPEF":"300","PROCODET":"RXX","Diagnosis":["I10"]}]}})",
     R"({"Success":true,"Id":"S3","DominantNpoc":"NP1","DominantServiceLine":"OC1","Episodes":[)"
     R"({"Id":"E1","Success":false,"Errors":[{"Field":"Id","Message":"is blank","Value":"","Index":"","Section":"spell"}],)"
     R"("DominantNpoc":"NP1","DominantServiceLine":"OC1","ServiceLine":["OC1"]}]})"},

    // TRETSPEF 301 triggers the rule on "Loopback1", which the episode lacks.
    {"RuleMeetsAbsentField",
     R"({"Group":"APC","Spell":{"Id":"S4","Episodes":[)"
     R"({"Id":"E1",)" APC_FIELDS R"("TRETSPEF":"301","PROCODET":"RXX","Diagnosis":["I10"]}]}})",
     R"({"Success":true,"Id":"S4","DominantNpoc":"NP1","DominantServiceLine":"OC1","Episodes":[)"
     R"({"Id":"E1","Success":false,"Errors":[{"Field":"Loopback1","Message":"Episode does not contain field: Loopback1","Value":"","Index":""}],)"
     R"("DominantNpoc":"NP1","DominantServiceLine":"OC1","ServiceLine":["OC1"]}]})"},

    // With the field present the rule holds; SL4 has no rank and no mapping.
    {"RuleFindsItsField",
     R"({"Group":"APC","Spell":{"Id":"S4","Episodes":[)"
     R"({"Id":"E1",)" APC_FIELDS
     R"("TRETSPEF":"301","PROCODET":"RXX","Loopback1":"L1","Diagnosis":["I10"]}]}})",
     R"({"Success":true,"Id":"S4","DominantNpoc":"NP1","DominantServiceLine":"OC1","Episodes":[)"
     R"({"Id":"E1","Success":true,"DominantNpoc":"NP1","DominantServiceLine":"OC1","ServiceLine":["OC1","SL4"]}]})"},

    // Not grouped: the supplied dominant line and programme stay as sent,
    // while the supplied service lines count for the spell and are mapped and
    // sorted; the checks leave an empty "Diagnosis" list and "PROCODET".
    {"FailedEpisodeKeepsSuppliedFields",
     R"({"Group":"APC","ExtraEpisodeItems":["DGVP","Diagnosis","PROCODET"],"Spell":{"Id":"S7",)"
     R"("Episodes":[{"Id":"E1","DominantServiceLine":"SL1","DominantNpoc":"X","ServiceLine":["SL2","SL1"]}]}})",
     R"({"Success":true,"Id":"S7","DominantNpoc":"NP1","DominantServiceLine":"OC1","Episodes":[)"
     R"({"Id":"E1","Success":false,"Errors":[{"Field":"ADMIMETH","Message":"is blank","Value":"","Index":""},)"
     R"({"Field":"Age","Message":"is blank","Value":"","Index":""},)"
     R"({"Field":"SEX","Message":"is blank","Value":"","Index":""},)"
     R"({"Field":"MAINSPEF","Message":"is blank","Value":"","Index":""},)"
     R"({"Field":"CLASSPAT","Message":"is blank","Value":"","Index":""},)"
     R"({"Field":"TRETSPEF","Message":"is blank","Value":"","Index":""},)"
     R"({"Field":"Diagnosis","Message":"is blank","Value":"","Index":"0"},)"
     R"({"Field":"PROCODET","Message":"is blank","Value":"","Index":""}],)"
     R"("DominantNpoc":"X","DominantServiceLine":"SL1","ServiceLine":["OC1","OC2"],"Diagnosis":[],"PROCODET":""}]})"},

    {"NoEpisodes", R"({"Group":"APC","Spell":{"Id":"S5","Episodes":[]}})",
     R"({"Success":true,"Id":"S5","DominantServiceLine":"","Episodes":[]})"},

    // Extra items come from the spell's own record and from each episode;
    // names the catalogue lacks ("CSNum") or the record lacks write nothing.
    {"ExtraItems",
     R"({"Group":"APC","ExtraSpellItems":["DominantServiceLine","Id",7,"CSNum"],)"
     R"("ExtraEpisodeItems":["DGVP","CSNum","Procedure","Loopback2"],"Spell":{"Id":"S6","Episodes":[)"
     R"({"Id":"E1",)" APC_FIELDS
     R"("TRETSPEF":"300","PROCODET":"RXX","Diagnosis":["J18"],"Procedure":["A01","C03"]}]}})",
     R"({"Success":true,"Id":"S6","DominantNpoc":"NP2","DominantServiceLine":"OC2","DominantServiceLine":"OC2","Id":"S6","Episodes":[)"
     R"({"Id":"E1","Success":true,"DominantNpoc":"NP2","DominantServiceLine":"OC2","ServiceLine":["OC2"],)"
     R"("DGVP":"C03","Procedure":["A01","C03"]}]})"},
};
INSTANTIATE_TEST_SUITE_P(Apc, GroupingEndToEndTest, ::testing::ValuesIn(kApcCases),
                         [](const auto& info) { return std::string(info.param.name); });

const Case kNacCases[] = {
    // Lines SL1 then SL2: the first by position dominates although SL2 ranks
    // higher; NPoC from SL1, output code from "NCBSL1".
    {"FirstServiceLinePrefixedAndMapped",
     R"({"Group":"NAC","Spell":{"Id":"S1","Episodes":[)"
     R"({"Id":"E1",)" NAC_FIELDS
     R"("TRETSPEF":"300","PROCODET":"RXX","Diagnosis":["J18","I10"]}]}})",
     R"({"Success":true,"Id":"S1","Episodes":[{"Id":"E1","Success":true,"DominantNpoc":"NP1","DominantServiceLine":"NOC1"}]})"},

    {"PrefixedLineWithoutMapping",
     R"({"Group":"NAC","Spell":{"Id":"S2","Episodes":[)"
     R"({"Id":"E1",)" NAC_FIELDS R"("TRETSPEF":"300","PROCODET":"RXX","Diagnosis":["J18"]}]}})",
     R"({"Success":true,"Id":"S2","Episodes":[{"Id":"E1","Success":true,"DominantNpoc":"NP2","DominantServiceLine":"NCBSL2"}]})"},

    // A line that came with the request stands before the derived ones.
    {"RequestServiceLineComesFirst",
     R"({"Group":"NAC","Spell":{"Id":"S3","Episodes":[)"
     R"({"Id":"E1",)" NAC_FIELDS
     R"("TRETSPEF":"300","PROCODET":"RXX","Diagnosis":["I10"],"ServiceLine":["SL3"]}]}})",
     R"({"Success":true,"Id":"S3","Episodes":[{"Id":"E1","Success":true,"DominantNpoc":"NP3","DominantServiceLine":"NCBSL3"}]})"},

    {"SuppliedDominantLineIsPrefixed",
     R"({"Group":"NAC","Spell":{"Id":"S4","Episodes":[)"
     R"({"Id":"E1",)" NAC_FIELDS
     R"("TRETSPEF":"300","PROCODET":"RXX","DominantServiceLine":"SL1"}]}})",
     R"({"Success":true,"Id":"S4","Episodes":[{"Id":"E1","Success":true,"DominantNpoc":"NP1","DominantServiceLine":"NOC1"}]})"},

    {"NoRuleHolds",
     R"({"Group":"NAC","Spell":{"Id":"S5","Episodes":[)"
     R"({"Id":"E1",)" NAC_FIELDS R"("TRETSPEF":"300","PROCODET":"RXX","Diagnosis":["K35"]}]}})",
     R"({"Success":true,"Id":"S5","Episodes":[{"Id":"E1","Success":true,"DominantServiceLine":""}]})"},

    // The rules ran and found nothing: an empty list and an empty DGVP.
    {"NoRuleHoldsLeavesEmptyServiceLine",
     R"({"Group":"NAC","ExtraEpisodeItems":["ServiceLine","DGVP"],"Spell":{"Id":"S11","Episodes":[)"
     R"({"Id":"E1",)" NAC_FIELDS R"("TRETSPEF":"300","PROCODET":"RXX","Diagnosis":["K35"]}]}})",
     R"({"Success":true,"Id":"S11","Episodes":[{"Id":"E1","Success":true,"DominantServiceLine":"",)"
     R"("ServiceLine":[],"DGVP":""}]})"},

    // Not grouped: no service-line list, no DGVP, and the supplied dominant
    // line is neither prefixed nor mapped.
    {"FailedEpisodeGetsNothingDerived",
     R"({"Group":"NAC","ExtraEpisodeItems":["ServiceLine","DGVP","PROCODET"],"Spell":{"Id":"S12","Episodes":[)"
     R"({"Id":"E1",)" NAC_FIELDS
     R"("TRETSPEF":"300","PROCODET":"","DominantServiceLine":"SL1","Diagnosis":["I10"]}]}})",
     R"({"Success":false,"Id":"S12","Episodes":[{"Id":"E1","Success":false,)"
     R"("Errors":[{"Field":"PROCODET","Message":"is blank","Value":"","Index":""}],)"
     R"("DominantServiceLine":"SL1","PROCODET":""}]})"},

    // Only the first episode is the consultation; the second is not looked at.
    {"ExtraEpisodesIgnored",
     R"({"Group":"NAC","Spell":{"Id":"S6","Episodes":[)"
     R"({"Id":"E1",)" NAC_FIELDS R"("TRETSPEF":"300","PROCODET":"RXX","Diagnosis":["I10"]},)"
     R"({"Id":"E2","SEX":"9","Diagnosis":["J18"]}]}})",
     R"({"Success":true,"Id":"S6","Episodes":[{"Id":"E1","Success":true,"DominantNpoc":"NP1","DominantServiceLine":"NOC1"},)"
     R"({"Id":"E2","Success":false}]})"},

    {"ProcodetBlank",
     R"({"Group":"NAC","Spell":{"Id":"S7","Episodes":[)"
     R"({"Id":"E1",)" NAC_FIELDS R"("TRETSPEF":"300","PROCODET":"","Diagnosis":["I10"]}]}})",
     R"({"Success":false,"Id":"S7","Episodes":[{"Id":"E1","Success":false,)"
     R"("Errors":[{"Field":"PROCODET","Message":"is blank","Value":"","Index":""}]}]})"},

    // No spell identifier check in this mode.
    {"SpellWithoutId",
     R"({"Group":"NAC","Spell":{"Episodes":[)"
     R"({"Id":"E1",)" NAC_FIELDS R"("TRETSPEF":"300","PROCODET":"RXX","Diagnosis":["J18"]}]}})",
     R"({"Success":true,"Episodes":[{"Id":"E1","Success":true,"DominantNpoc":"NP2","DominantServiceLine":"NCBSL2"}]})"},

    {"RuleMeetsAbsentField",
     R"({"Group":"NAC","Spell":{"Id":"S8","Episodes":[)"
     R"({"Id":"E1",)" NAC_FIELDS R"("TRETSPEF":"301","PROCODET":"RXX","Diagnosis":["I10"]}]}})",
     R"({"Success":false,"Id":"S8","Episodes":[{"Id":"E1","Success":false,)"
     R"("Errors":[{"Field":"Loopback1","Message":"Episode does not contain field: Loopback1","Value":"","Index":""}],)"
     R"("DominantNpoc":"NP1","DominantServiceLine":"NOC1"}]})"},

    {"NoEpisodes", R"({"Group":"NAC","Spell":{"Id":"S9","Episodes":[]}})",
     R"({"Success":false,"Errors":[{"Field":"PLUGIN","Message":"Internal grouping processor error",)"
     R"("Value":"","Index":"","Section":"episode"}],"Episodes":[]})"},

    // The spell level reports the first episode: its extra items come from it.
    {"ExtraItems",
     R"({"Group":"NAC","ExtraSpellItems":["DominantNpoc","ServiceLine","DGVP"],)"
     R"("ExtraEpisodeItems":["ServiceLine","Diagnosis"],"Spell":{"Id":"S10","Episodes":[)"
     R"({"Id":"E1",)" NAC_FIELDS
     R"("TRETSPEF":"300","PROCODET":"RXX","Diagnosis":["J18","I10"],"Procedure":["B02"]}]}})",
     R"({"Success":true,"Id":"S10","DominantNpoc":"NP1","ServiceLine":["OC1","OC2"],"DGVP":"B02","Episodes":[)"
     R"({"Id":"E1","Success":true,"DominantNpoc":"NP1","DominantServiceLine":"NOC1",)"
     R"("ServiceLine":["OC1","OC2"],"Diagnosis":["J18","I10"]}]})"},
};
INSTANTIATE_TEST_SUITE_P(Nac, GroupingEndToEndTest, ::testing::ValuesIn(kNacCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korvel::testing
