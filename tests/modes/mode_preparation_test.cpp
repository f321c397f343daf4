// Preparation of the two modes through the built plug-in: registration,
// initialisation results, the field lists published in the schema, and what
// requests meet after a failed initialisation or a failed reload.
#include <string>

#include <gtest/gtest.h>

#include "modes/grouping_test_data.h"
#include "support/data_dir_builder.h"
#include "support/plugin_library.h"

namespace korvel::testing {
namespace {

const std::string kSchemaHeader =
    R"({"SchemaHeader":{"Format":"SpellEpisode","Version":"1.4"},"SpellEpisode":{"Modes":[)";
const std::string kInputSpellFields =
    R"("InputSpellFields":[{"Name":"Id","Type":"string","required":"true","persistOnCopy":"true"}],)";
const std::string kFixedOutput =
    R"({"Name":"Id","Type":"string"},{"Name":"Errors","Type":"errorarray"})";

const std::string kApcHead =
    R"json({"Name":"APC","Description":"Admitted Patient Care (APC)","MaxEpisodes":87,)json"
    R"("HideSpellOutput":false,)" +
    kInputSpellFields;
const std::string kNacHead =
    R"json({"Name":"NAC","Description":"Non-Admitted Consultations (NAC)","MaxEpisodes":1,)json"
    R"("HideSpellOutput":true,)" +
    kInputSpellFields;

const std::string kApcMode =
    kApcHead +
    R"("InputEpisodeFields":[{"Name":"Id","Type":"string"},)"
    R"({"Name":"PROCODET","Type":"string","required":"true","default":"XXX","persistOnCopy":"true"},)"
    R"({"Name":"Age","Type":"string","required":"true","persistOnCopy":"true","default":"25"},)"
    R"({"Name":"SEX","Type":"string","required":"true","persistOnCopy":"true","default":"1"},)"
    R"({"Name":"CLASSPAT","Type":"string","required":"true","default":"1","persistOnCopy":"true"},)"
    R"({"Name":"ADMIMETH","Type":"string","required":"true","default":"11","persistOnCopy":"true"},)"
    R"({"Name":"MAINSPEF","Type":"string","required":"true","default":"300","persistOnCopy":"true"},)"
    R"({"Name":"TRETSPEF","Type":"string","required":"true","default":"300","persistOnCopy":"true"},)"
    R"({"Name":"Diagnosis","Type":"stringarray","required":"true","requiredLimit":"1",)"
    R"("uppercase":"true","persistOnCopy":"true","persistOnCopyLimit":"1"},)"
    R"({"Name":"Procedure","Type":"stringarray","uppercase":"true"}],)"
    R"("OutputSpellFields":[)" +
    kFixedOutput +
    R"(,{"Name":"DominantNpoc","Type":"string"},{"Name":"DominantServiceLine","Type":"string"}],)"
    R"("OutputEpisodeFields":[)" +
    kFixedOutput +
    R"(,{"Name":"DominantNpoc","Type":"string"},{"Name":"DominantServiceLine","Type":"string"},)"
    R"({"Name":"ServiceLine","Type":"stringarray"}]})";

const std::string kNacMode =
    kNacHead +
    R"("InputEpisodeFields":[{"Name":"Id","Type":"string"},)"
    R"({"Name":"PROCODET","Type":"string","required":"true","default":"XXX","persistOnCopy":"true"},)"
    R"({"Name":"Age","Type":"string","required":"true","persistOnCopy":"true","default":"25"},)"
    R"({"Name":"SEX","Type":"string","required":"true","persistOnCopy":"true","default":"1"},)"
    R"({"Name":"ATTENDED","Type":"string","required":"true","default":"5"},)"
    R"({"Name":"REFSOURC","Type":"string","required":"true","default":"05"},)"
    R"({"Name":"MAINSPEF","Type":"string","required":"true","default":"300","persistOnCopy":"true"},)"
    R"({"Name":"TRETSPEF","Type":"string","required":"true","default":"300","persistOnCopy":"true"},)"
    R"({"Name":"Diagnosis","Type":"stringarray","uppercase":"true","persistOnCopy":"true",)"
    R"("persistOnCopyLimit":"1"},)"
    R"({"Name":"Procedure","Type":"stringarray","uppercase":"true"}],)"
    R"("OutputSpellFields":[)" +
    kFixedOutput + R"(],"OutputEpisodeFields":[)" + kFixedOutput +
    R"(,{"Name":"DominantNpoc","Type":"string"},{"Name":"DominantServiceLine","Type":"string"}]})";

// A mode whose first Init failed publishes no fields of its own.
std::string WithoutFields(const std::string& head) {
    return head + R"("InputEpisodeFields":[{"Name":"Id","Type":"string"}],"OutputSpellFields":[)" +
           kFixedOutput + R"(],"OutputEpisodeFields":[)" + kFixedOutput + "]}";
}

std::string Schema(const std::string& apc, const std::string& nac) {
    return kSchemaHeader + apc + "," + nac + "]}}";
}

// The whole document after a successful preparation, as one text.
const std::string kFullSchema =
    R"json({"SchemaHeader":{"Format":"SpellEpisode","Version":"1.4"},"SpellEpisode":{"Modes":[)json"
    R"json({"Name":"APC","Description":"Admitted Patient Care (APC)","MaxEpisodes":87,)json"
    R"json("HideSpellOutput":false,)json"
    R"json("InputSpellFields":[{"Name":"Id","Type":"string","required":"true","persistOnCopy":"true"}],)json"
    R"json("InputEpisodeFields":[{"Name":"Id","Type":"string"},)json"
    R"json({"Name":"PROCODET","Type":"string","required":"true","default":"XXX","persistOnCopy":"true"},)json"
    R"json({"Name":"Age","Type":"string","required":"true","persistOnCopy":"true","default":"25"},)json"
    R"json({"Name":"SEX","Type":"string","required":"true","persistOnCopy":"true","default":"1"},)json"
    R"json({"Name":"CLASSPAT","Type":"string","required":"true","default":"1","persistOnCopy":"true"},)json"
    R"json({"Name":"ADMIMETH","Type":"string","required":"true","default":"11","persistOnCopy":"true"},)json"
    R"json({"Name":"MAINSPEF","Type":"string","required":"true","default":"300","persistOnCopy":"true"},)json"
    R"json({"Name":"TRETSPEF","Type":"string","required":"true","default":"300","persistOnCopy":"true"},)json"
    R"json({"Name":"Diagnosis","Type":"stringarray","required":"true","requiredLimit":"1",)json"
    R"json("uppercase":"true","persistOnCopy":"true","persistOnCopyLimit":"1"},)json"
    R"json({"Name":"Procedure","Type":"stringarray","uppercase":"true"}],)json"
    R"json("OutputSpellFields":[{"Name":"Id","Type":"string"},{"Name":"Errors","Type":"errorarray"},)json"
    R"json({"Name":"DominantNpoc","Type":"string"},{"Name":"DominantServiceLine","Type":"string"}],)json"
    R"json("OutputEpisodeFields":[{"Name":"Id","Type":"string"},{"Name":"Errors","Type":"errorarray"},)json"
    R"json({"Name":"DominantNpoc","Type":"string"},{"Name":"DominantServiceLine","Type":"string"},)json"
    R"json({"Name":"ServiceLine","Type":"stringarray"}]},)json"
    R"json({"Name":"NAC","Description":"Non-Admitted Consultations (NAC)","MaxEpisodes":1,)json"
    R"json("HideSpellOutput":true,)json"
    R"json("InputSpellFields":[{"Name":"Id","Type":"string","required":"true","persistOnCopy":"true"}],)json"
    R"json("InputEpisodeFields":[{"Name":"Id","Type":"string"},)json"
    R"json({"Name":"PROCODET","Type":"string","required":"true","default":"XXX","persistOnCopy":"true"},)json"
    R"json({"Name":"Age","Type":"string","required":"true","persistOnCopy":"true","default":"25"},)json"
    R"json({"Name":"SEX","Type":"string","required":"true","persistOnCopy":"true","default":"1"},)json"
    R"json({"Name":"ATTENDED","Type":"string","required":"true","default":"5"},)json"
    R"json({"Name":"REFSOURC","Type":"string","required":"true","default":"05"},)json"
    R"json({"Name":"MAINSPEF","Type":"string","required":"true","default":"300","persistOnCopy":"true"},)json"
    R"json({"Name":"TRETSPEF","Type":"string","required":"true","default":"300","persistOnCopy":"true"},)json"
    R"json({"Name":"Diagnosis","Type":"stringarray","uppercase":"true","persistOnCopy":"true",)json"
    R"json("persistOnCopyLimit":"1"},)json"
    R"json({"Name":"Procedure","Type":"stringarray","uppercase":"true"}],)json"
    R"json("OutputSpellFields":[{"Name":"Id","Type":"string"},{"Name":"Errors","Type":"errorarray"}],)json"
    R"json("OutputEpisodeFields":[{"Name":"Id","Type":"string"},{"Name":"Errors","Type":"errorarray"},)json"
    R"json({"Name":"DominantNpoc","Type":"string"},{"Name":"DominantServiceLine","Type":"string"}]}]}})json";
const std::string kNoModes = kSchemaHeader + "]}}";

// One valid APC episode that every rule component touches (SL1, SL2, SL3),
// with the derived fields asked for explicitly so that they show even when
// the mode publishes no output fields.
constexpr const char* kApcRequest =
    R"({"Group":"APC","ExtraSpellItems":["DominantServiceLine","DominantNpoc"],)"
    R"("ExtraEpisodeItems":["DGVP","ServiceLine","DominantServiceLine","DominantNpoc"],)"
    R"("Spell":{"Id":"S1","Episodes":[{"Id":"E1","ADMIMETH":"11","Age":"25","SEX":"1",)"
    R"("MAINSPEF":"300","CLASSPAT":"1","TRETSPEF":"300","PROCODET":"RXX",)"
    R"("Diagnosis":["I10","J18"],"Procedure":["A01"]}]}})";

constexpr const char* kApcResponse =
    R"({"Success":true,"Id":"S1","DominantNpoc":"NP1","DominantServiceLine":"OC1",)"
    R"("DominantServiceLine":"OC1","DominantNpoc":"NP1","Episodes":[{"Id":"E1","Success":true,)"
    R"("DominantNpoc":"NP2","DominantServiceLine":"OC2","ServiceLine":["AA3","OC1","OC2"],)"
    R"("DGVP":"A01","ServiceLine":["AA3","OC1","OC2"],"DominantServiceLine":"OC2","DominantNpoc":"NP2"}]})";

constexpr const char* kNacRequest =
    R"({"Group":"NAC","ExtraEpisodeItems":["DGVP","ServiceLine"],"Spell":{"Id":"S1","Episodes":[)"
    R"({"Id":"E1","Age":"70","ATTENDED":"5","SEX":"2","MAINSPEF":"300","REFSOURC":"05",)"
    R"("TRETSPEF":"300","PROCODET":"RXX","Diagnosis":["J18","I10"],"Procedure":["A01"]}]}})";

constexpr const char* kNacResponse =
    R"({"Success":true,"Id":"S1","Episodes":[{"Id":"E1","Success":true,"DominantNpoc":"NP1",)"
    R"("DominantServiceLine":"NOC1","DGVP":"A01","ServiceLine":["OC1","OC2"]}]})";

constexpr const char* kUnregisteredApc =
    R"({"Success":false,"Errors":[{"Field":"PLUGIN","Message":"Unknown grouping method, please use APC/NAC",)"
    R"("Value":"","Index":"","Section":"episode"}],"Episodes":[{"Id":"E1","Success":false}]})";

TEST(ModePreparationTest, SchemaAfterPreparationDescribesBothModes) {
    DataDir dir(GroupingTestData());
    PluginLibrary plugin;
    EXPECT_EQ(plugin.Schema(), kNoModes);
    ASSERT_TRUE(plugin.Prepare(dir.path(), kTestKey));
    EXPECT_EQ(plugin.Schema(), kFullSchema);
    EXPECT_EQ(plugin.CS_GetSchema(nullptr, 0), static_cast<int32_t>(kFullSchema.size()));
}

TEST(ModePreparationTest, SecondPreparationLeavesListsAndResultsAsOne) {
    DataDir dir(GroupingTestData());
    PluginLibrary plugin;
    ASSERT_TRUE(plugin.Prepare(dir.path(), kTestKey));
    const std::string once = plugin.Schema();
    ASSERT_TRUE(plugin.Prepare(dir.path(), kTestKey));
    EXPECT_EQ(plugin.Schema(), once);
    EXPECT_EQ(plugin.Schema(), kFullSchema);
    EXPECT_EQ(plugin.Process(kApcRequest), kApcResponse);
    EXPECT_EQ(plugin.Process(kNacRequest), kNacResponse);
}

// "PS_dom_sp" is needed by APC only: APC fails at spell dominance, after the
// validator, the evaluator, the procedure hierarchy, the service-line rules
// and episode dominance were set up; NAC is initialised all the same.
TEST(ModePreparationTest, FailedInitKeepsTheModeRegisteredWithTheStepsThatRan) {
    DataFiles files = GroupingTestData();
    files.lists = ListsWithout("PS_dom_sp");
    DataDir dir(files);
    PluginLibrary plugin;
    EXPECT_FALSE(plugin.Prepare(dir.path(), kTestKey));

    EXPECT_EQ(plugin.Schema(), Schema(WithoutFields(kApcHead), kNacMode));
    // No spell dominance and no mappings: the spell gets nothing, the episode
    // its raw service lines and dominant line.
    EXPECT_EQ(plugin.Process(kApcRequest),
              R"({"Success":true,"Id":"S1","Episodes":[{"Id":"E1","Success":true,"DGVP":"A01",)"
              R"("ServiceLine":["SL1","SL2","SL3"],"DominantServiceLine":"SL2"}]})");
    // The validator ran: a bad code is still reported.
    EXPECT_EQ(
        plugin.Process(R"({"Group":"APC","Spell":{"Id":"S1","Episodes":[{"Id":"E1","SEX":"9"}]}})"),
        R"({"Success":true,"Id":"S1","Episodes":[{"Id":"E1","Success":false,"Errors":[)"
        R"({"Field":"ADMIMETH","Message":"is blank","Value":"","Index":""},)"
        R"({"Field":"Age","Message":"is blank","Value":"","Index":""},)"
        R"({"Field":"SEX","Message":"is invalid","Value":"9","Index":""},)"
        R"({"Field":"MAINSPEF","Message":"is blank","Value":"","Index":""},)"
        R"({"Field":"CLASSPAT","Message":"is blank","Value":"","Index":""},)"
        R"({"Field":"TRETSPEF","Message":"is blank","Value":"","Index":""},)"
        R"({"Field":"Diagnosis","Message":"is blank","Value":"","Index":"0"},)"
        R"({"Field":"PROCODET","Message":"is blank","Value":"","Index":""}]}]})");
    EXPECT_EQ(plugin.Process(kNacRequest), kNacResponse);
}

TEST(ModePreparationTest, MissingScopeFailsOnlyThatMode) {
    DataFiles files = GroupingTestData();
    files.triggerAndRulesToHrg = TriggersWithout("NAC");
    DataDir dir(files);
    PluginLibrary plugin;
    EXPECT_FALSE(plugin.Prepare(dir.path(), kTestKey));
    EXPECT_EQ(plugin.Schema(), Schema(kApcMode, WithoutFields(kNacHead)));
    EXPECT_EQ(plugin.Process(kApcRequest), kApcResponse);
    // The NAC procedure hierarchy ran; its service-line rules and mappings
    // did not, so the dominant line is only created, empty.
    EXPECT_EQ(plugin.Process(kNacRequest),
              R"({"Success":true,"Id":"S1","Episodes":[{"Id":"E1","Success":true,"DGVP":"A01"}]})");
}

// Where the admitted-care initialisation stops shows in what a request still
// gets: the validator always, the procedure hierarchy only once the evaluator
// was set up, nothing of the service-line rules onwards.
TEST(ModePreparationTest, ApcInitStopsAtTheFirstMissingRequirement) {
    struct Case {
        const char* name;
        DataFiles files;
        const char* nacMode;
        const char* apcResponse;
    };
    DataFiles noApproach = GroupingTestData();
    noApproach.lists = ListsWithout("Approach");
    DataFiles noApcScope = GroupingTestData();
    noApcScope.triggerAndRulesToHrg = TriggersWithout("APC");
    const Case cases[] = {
        {"evaluator fails", noApproach, nullptr,
         R"({"Success":true,"Id":"S1","Episodes":[{"Id":"E1","Success":true}]})"},
        {"service-line rules fail", noApcScope, "published",
         R"({"Success":true,"Id":"S1","Episodes":[{"Id":"E1","Success":true,"DGVP":"A01"}]})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DataDir dir(c.files);
        PluginLibrary plugin;
        EXPECT_FALSE(plugin.Prepare(dir.path(), kTestKey));
        EXPECT_EQ(plugin.Schema(),
                  Schema(WithoutFields(kApcHead), c.nacMode ? kNacMode : WithoutFields(kNacHead)));
        EXPECT_EQ(plugin.Process(kApcRequest), c.apcResponse);
        // The validator is in place whatever failed after it.
        EXPECT_EQ(
            plugin.Process(
                R"({"Group":"APC","Spell":{"Id":"S1","Episodes":[{"Id":"E1","Diagnosis":["I10"]}]}})"),
            R"({"Success":true,"Id":"S1","Episodes":[{"Id":"E1","Success":false,"Errors":[)"
            R"({"Field":"ADMIMETH","Message":"is blank","Value":"","Index":""},)"
            R"({"Field":"Age","Message":"is blank","Value":"","Index":""},)"
            R"({"Field":"SEX","Message":"is blank","Value":"","Index":""},)"
            R"({"Field":"MAINSPEF","Message":"is blank","Value":"","Index":""},)"
            R"({"Field":"CLASSPAT","Message":"is blank","Value":"","Index":""},)"
            R"({"Field":"TRETSPEF","Message":"is blank","Value":"","Index":""},)"
            R"({"Field":"PROCODET","Message":"is blank","Value":"","Index":""}]}]})");
    }
}

TEST(ModePreparationTest, FailedReinitKeepsListsAndUsesOnlyTheNewTables) {
    DataDir dir(GroupingTestData());
    PluginLibrary plugin;
    ASSERT_TRUE(plugin.Prepare(dir.path(), kTestKey));

    // The new tables rank A01 above C03 and drop "PS_dom_sp".
    DataFiles second = GroupingTestData();
    second.lists = ListsWithout("PS_dom_sp") + "ProcHier,A01,20\n";
    DataDir secondDir(second);
    EXPECT_FALSE(plugin.Prepare(secondDir.path(), kTestKey));
    EXPECT_EQ(plugin.Schema(), kFullSchema);

    const char* request =
        R"({"Group":"APC","ExtraEpisodeItems":["DGVP"],"Spell":{"Id":"S1","Episodes":[{"Id":"E1",)"
        R"("ADMIMETH":"11","Age":"25","SEX":"1","MAINSPEF":"300","CLASSPAT":"1","TRETSPEF":"300",)"
        R"("PROCODET":"RXX","Diagnosis":["I10","J18"],"Procedure":["A01","C03"]}]}})";
    EXPECT_EQ(plugin.Process(request),
              R"({"Success":true,"Id":"S1","Episodes":[{"Id":"E1","Success":true,)"
              R"("DominantServiceLine":"SL2","ServiceLine":["SL1","SL2","SL3"],"DGVP":"A01"}]})");
}

TEST(ModePreparationTest, FailedReloadEmptiesTheRegistry) {
    DataDir dir(GroupingTestData());
    PluginLibrary plugin;
    ASSERT_TRUE(plugin.Prepare(dir.path(), kTestKey));
    ASSERT_EQ(plugin.Process(kApcRequest), kApcResponse);

    dir.Remove("ServiceLineToOutputCode.csv.enc");
    EXPECT_FALSE(plugin.Prepare(dir.path(), kTestKey));
    EXPECT_EQ(plugin.Schema(), kNoModes);
    EXPECT_EQ(plugin.Process(kApcRequest), kUnregisteredApc);

    // A later good preparation brings both modes back.
    DataDir again(GroupingTestData());
    ASSERT_TRUE(plugin.Prepare(again.path(), kTestKey));
    EXPECT_EQ(plugin.Schema(), kFullSchema);
    EXPECT_EQ(plugin.Process(kApcRequest), kApcResponse);
}

TEST(ModePreparationTest, FirstFailedLoadRegistersNoMode) {
    DataDir dir(GroupingTestData());
    dir.Remove("Lists.csv.enc");
    PluginLibrary plugin;
    EXPECT_FALSE(plugin.Prepare(dir.path(), kTestKey));
    EXPECT_EQ(plugin.Schema(), kNoModes);
    EXPECT_EQ(plugin.Process(kApcRequest), kUnregisteredApc);
}

}  // namespace
}  // namespace korvel::testing
