// Preparation through the real shared object: the key setting, the data
// directory, and what a failed preparation leaves in service.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/data_dir_builder.h"
#include "support/minimal_data_files.h"
#include "support/plugin_library.h"

namespace korvel::testing {
namespace {

constexpr const char* kKeyVariable = "KORVEL_DATA_FILE_KEY";
constexpr std::string_view kNoModes =
    R"({"SchemaHeader":{"Format":"SpellEpisode","Version":"1.4"},"SpellEpisode":{"Modes":[]}})";
constexpr const char* kApcRequest = R"({"Group":"APC","Spell":{"Id":"S1","Episodes":[]}})";
constexpr const char* kUnregistered =
    R"({"Success":false,"Errors":[{"Field":"PLUGIN","Message":"Unknown grouping method, please use APC/NAC","Value":"","Index":"","Section":"episode"}],"Episodes":[]})";

bool HasMode(const std::string& schema, const char* mode) {
    return schema.find(std::string(R"({"Name":")") + mode + R"(","Description")") !=
           std::string::npos;
}

class PrepareTest : public ::testing::Test {
  protected:
    void SetUp() override { unsetenv(kKeyVariable); }
    void TearDown() override { unsetenv(kKeyVariable); }

    PluginLibrary plugin;
};

TEST_F(PrepareTest, AGoodDirectoryBringsBothModesIntoService) {
    DataDir dir(MinimalDataFiles());
    ASSERT_TRUE(plugin.Prepare(dir.path(), kTestKey));
    const std::string schema = plugin.Schema();
    EXPECT_TRUE(HasMode(schema, "APC"));
    EXPECT_TRUE(HasMode(schema, "NAC"));
    EXPECT_LT(schema.find("\"APC\""), schema.find("\"NAC\""));
    EXPECT_NE(plugin.Process(kApcRequest), kUnregistered);
}

TEST_F(PrepareTest, TheKeyMayComeFromTheEnvironmentReadAtEachPreparation) {
    DataDir dir(MinimalDataFiles());
    EXPECT_FALSE(plugin.CS_Prepare(dir.path().c_str())) << "no key anywhere";
    EXPECT_EQ(plugin.Schema(), kNoModes);

    setenv(kKeyVariable, std::string(kTestKey).c_str(), 1);
    EXPECT_TRUE(plugin.CS_Prepare(dir.path().c_str()));

    setenv(kKeyVariable, "too short", 1);
    EXPECT_FALSE(plugin.CS_Prepare(dir.path().c_str())) << "an invalid key in the environment";
    EXPECT_EQ(plugin.Schema(), kNoModes);
    EXPECT_EQ(plugin.Process(kApcRequest), kUnregistered);
}

TEST_F(PrepareTest, OnlySixteenPrintableCharactersAreAcceptedAsAKey) {
    struct Case {
        const char* name;
        const char* key;
        bool accepted;
    };
    const Case cases[] = {
        {"sixteen printable", "0123456789abcdef", true},
        {"spaces and punctuation", " !\"#$%&'()*+,-~", false},  // fifteen
        {"sixteen with spaces", "a b c d e f g h ", true},
        {"fifteen", "0123456789abcde", false},
        {"seventeen", "0123456789abcdefg", false},
        {"empty", "", false},
        {"null", nullptr, false},
        {"a control character", "0123456789abcde\t", false},
        {"a byte above ASCII", "0123456789abcde\xE9", false},
        {"DEL", "0123456789abcde\x7F", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(plugin.CS_SetDataFileKey(c.key), c.accepted) << c.name;
    }
}

TEST_F(PrepareTest, ARefusedKeyKeepsThePreviousSetting) {
    DataDir dir(MinimalDataFiles());
    ASSERT_TRUE(plugin.CS_SetDataFileKey(std::string(kTestKey).c_str()));
    EXPECT_FALSE(plugin.CS_SetDataFileKey("short"));
    EXPECT_TRUE(plugin.CS_Prepare(dir.path().c_str()));
}

TEST_F(PrepareTest, TheHostSettingWinsOverTheEnvironment) {
    DataDir dir(MinimalDataFiles());
    setenv(kKeyVariable, "0000000000000000", 1);
    ASSERT_TRUE(plugin.CS_SetDataFileKey(std::string(kTestKey).c_str()));
    EXPECT_TRUE(plugin.CS_Prepare(dir.path().c_str()));
}

TEST_F(PrepareTest, FailuresReportFalseAndLeaveNoModeInService) {
    struct Case {
        const char* name;
        void (*breakIt)(const DataDir&);
        bool stripSeparator = false;
        // Loading itself fails, which empties the registry; otherwise only
        // the modes' initialisation fails and they stay registered.
        bool loadFails = true;
    };
    const std::vector<Case> cases = {
        {"ValidationLists missing", [](const DataDir& d) { d.Remove("ValidationLists.csv.enc"); }},
        {"Lists missing", [](const DataDir& d) { d.Remove("Lists.csv.enc"); }},
        {"RuleDefs missing", [](const DataDir& d) { d.Remove("RuleDefs.csv.enc"); }},
        {"trigger table missing",
         [](const DataDir& d) { d.Remove("TriggerAndRulesToHrg.csv.enc"); }},
        {"NPoC map missing", [](const DataDir& d) { d.Remove("ServiceLineToNPoC.csv.enc"); }},
        {"output code map missing",
         [](const DataDir& d) { d.Remove("ServiceLineToOutputCode.csv.enc"); }},
        {"a rule names a list that Lists lacks",
         [](const DataDir& d) { d.Write("RuleDefs.csv.enc", "R,DataItemInList,SEX,,,,NoSuch\n"); }},
        {"a trigger row names a rule that RuleDefs lacks",
         [](const DataDir& d) {
             d.Write("TriggerAndRulesToHrg.csv.enc", "h\nAPC,Default,K1,Missing,SL1,,Always,x\n");
         }},
        {"files encrypted under another key",
         [](const DataDir& d) {
             for (const char* name : {"Lists.csv.enc", "TriggerAndRulesToHrg.csv.enc"}) {
                 d.Write(name, "Approach,Y01,1\n", "another-key-0000");
             }
         },
         false, false},
        {"no trailing separator", [](const DataDir&) {}, true},
    };
    for (const Case& c : cases) {
        PluginLibrary fresh;
        DataDir good(MinimalDataFiles());
        ASSERT_TRUE(fresh.Prepare(good.path(), kTestKey)) << c.name;

        DataDir dir(MinimalDataFiles());
        c.breakIt(dir);
        std::string path = dir.path();
        if (c.stripSeparator) {
            path.pop_back();
        }
        EXPECT_FALSE(fresh.CS_Prepare(path.c_str())) << c.name;
        if (c.loadFails) {
            EXPECT_EQ(fresh.Schema(), kNoModes) << c.name;
            EXPECT_EQ(fresh.Process(kApcRequest), kUnregistered) << c.name;
        }
    }
}

TEST_F(PrepareTest, ANullDirectoryIsRefused) {
    EXPECT_TRUE(plugin.CS_SetDataFileKey(std::string(kTestKey).c_str()));
    EXPECT_FALSE(plugin.CS_Prepare(nullptr));
}

}  // namespace
}  // namespace korvel::testing
