#include "refdata/reference_data.h"

#include <gtest/gtest.h>

#include <string>

#include "refdata/load_error.h"
#include "support/data_dir_builder.h"

namespace korvel {
namespace {

using testing::DataDir;
using testing::DataFiles;
using testing::kTestKey;

// A small complete data set; tag makes the contents of two sets differ.
DataFiles Files(const std::string& tag) {
    DataFiles files;
    files.validationLists = "SEX," + tag + "\nSEX,2\n";
    files.lists = "Approach,Y" + tag + ",1\nSite,Z1,2\n";
    files.ruleDefs = "R,DataItemInList,Procedure,,,,Approach\nT,True,,,,,\n";
    files.triggerAndRulesToHrg = "h\nAPC,Default,K" + tag + ",R,SL" + tag + ",,T,d\n";
    files.serviceLineToNPoC = "SL" + tag + ",N" + tag + "\n";
    files.serviceLineToOutputCode = "SL" + tag + ",O" + tag + "\n";
    return files;
}

class LoadAllTest : public ::testing::Test {
  protected:
    LoadAllTest() { data_.SetDataFileKey(kTestKey); }

    // Whether every table holds what Files(tag) put there.
    void ExpectTablesOf(const std::string& tag) {
        ExpectValidationAndListsOf(tag);
        ExpectRulesAndTriggersOf(tag);
        ExpectMapsOf(tag);
    }
    void ExpectValidationAndListsOf(const std::string& tag) {
        ASSERT_NE(data_.FindValidationList("SEX"), nullptr);
        EXPECT_EQ(*data_.FindValidationList("SEX"), (CodeSet{tag, "2"}));
        ASSERT_NE(data_.FindList("Approach"), nullptr);
        EXPECT_EQ(*data_.FindList("Approach"), (ValueList{{"Y" + tag, 1}}));
    }
    void ExpectRulesAndTriggersOf(const std::string& tag) {
        ASSERT_NE(data_.FindRule("R"), nullptr);
        EXPECT_EQ(data_.FindRule("R")->conditions.front().list, data_.FindList("Approach"));
        const GroupKeyMap* keys = data_.FindGroupKeys("APC", "Default");
        ASSERT_NE(keys, nullptr);
        ASSERT_EQ(keys->count("K" + tag), 1u);
        const TriggerGroup& group = keys->at("K" + tag).front();
        EXPECT_EQ(group.trigger, data_.FindRule("T"));
        EXPECT_EQ(group.outcomes.front().rule, data_.FindRule("R"));
    }
    void ExpectMapsOf(const std::string& tag) {
        EXPECT_EQ(data_.serviceLineToNPoC(), (ServiceLineMap{{"SL" + tag, "N" + tag}}));
        EXPECT_EQ(data_.serviceLineToOutputCode(), (ServiceLineMap{{"SL" + tag, "O" + tag}}));
    }
    bool AllEmpty() const {
        return data_.validationLists().empty() && data_.lists().empty() &&
               data_.ruleDefs().empty() && data_.triggerAndRulesToHrg().empty() &&
               data_.serviceLineToNPoC().empty() && data_.serviceLineToOutputCode().empty();
    }

    ReferenceData data_;
};

TEST_F(LoadAllTest, LoadsTheSixTables) {
    DataDir dir(Files("1"));
    ASSERT_TRUE(data_.LoadAll(dir.path()));
    ExpectTablesOf("1");
}

TEST_F(LoadAllTest, ASecondLoadReplacesEveryTable) {
    DataDir first(Files("1"));
    DataDir second(Files("2"));
    ASSERT_TRUE(data_.LoadAll(first.path()));
    ASSERT_TRUE(data_.LoadAll(second.path()));
    ExpectTablesOf("2");
    EXPECT_EQ(data_.FindGroupKeys("APC", "Default")->count("K1"), 0u);
}

TEST_F(LoadAllTest, ADirectoryWithoutTrailingSeparatorFindsNoFiles) {
    DataDir dir(Files("1"));
    ASSERT_TRUE(data_.LoadAll(dir.path()));
    std::string withoutSeparator = dir.path();
    withoutSeparator.pop_back();
    EXPECT_FALSE(data_.LoadAll(withoutSeparator));
    EXPECT_TRUE(AllEmpty());
}

TEST_F(LoadAllTest, PathsAreTheDirectoryTextFollowedByTheFileName) {
    // A text ending in "data" names files such as dataLists.csv.enc.
    const DataFiles files = Files("1");
    DataDir dir(DataFiles{});
    dir.Write("dataValidationLists.csv.enc", files.validationLists);
    dir.Write("dataLists.csv.enc", files.lists);
    dir.Write("dataRuleDefs.csv.enc", files.ruleDefs);
    dir.Write("dataTriggerAndRulesToHrg.csv.enc", files.triggerAndRulesToHrg);
    dir.Write("dataServiceLineToNPoC.csv.enc", files.serviceLineToNPoC);
    dir.Write("dataServiceLineToOutputCode.csv.enc", files.serviceLineToOutputCode);
    ASSERT_TRUE(data_.LoadAll(dir.path() + "data"));
    ExpectTablesOf("1");
}

TEST_F(LoadAllTest, AMissingFileFailsWhileTheOthersStillLoad) {
    {
        DataDir dir(Files("1"));
        dir.Remove("ValidationLists.csv.enc");
        EXPECT_FALSE(data_.LoadAll(dir.path()));
        EXPECT_TRUE(data_.validationLists().empty());
        ExpectRulesAndTriggersOf("1");
        ExpectMapsOf("1");
    }
    {
        DataDir dir(Files("2"));
        dir.Remove("TriggerAndRulesToHrg.csv.enc");
        EXPECT_FALSE(data_.LoadAll(dir.path()));
        EXPECT_TRUE(data_.triggerAndRulesToHrg().empty());
        ExpectValidationAndListsOf("2");
        ExpectMapsOf("2");
    }
    {
        DataDir dir(Files("3"));
        dir.Remove("ServiceLineToOutputCode.csv.enc");
        EXPECT_FALSE(data_.LoadAll(dir.path()));
        EXPECT_TRUE(data_.serviceLineToOutputCode().empty());
        ExpectValidationAndListsOf("3");
        ExpectRulesAndTriggersOf("3");
        EXPECT_EQ(data_.serviceLineToNPoC(), (ServiceLineMap{{"SL3", "N3"}}));
    }
}

TEST_F(LoadAllTest, AMissingRuleFileEndsWithTheTriggerTablesLoadError) {
    DataDir dir(Files("1"));
    dir.Remove("RuleDefs.csv.enc");
    EXPECT_THROW(data_.LoadAll(dir.path()), LoadError);
}

TEST_F(LoadAllTest, AnEmptyListFileEndsWithTheRuleTablesLoadError) {
    DataDir dir(Files("1"));
    dir.Write("Lists.csv.enc", "");
    try {
        data_.LoadAll(dir.path());
        ADD_FAILURE() << "no load error";
    } catch (const LoadError& error) {
        EXPECT_STREQ(error.what(), "Rule missing from list table");
    }
    EXPECT_TRUE(data_.lists().empty());
}

TEST_F(LoadAllTest, ALoadErrorLeavesTheLaterTablesNeitherClearedNorRead) {
    DataDir good(Files("1"));
    ASSERT_TRUE(data_.LoadAll(good.path()));

    DataFiles broken = Files("2");
    broken.ruleDefs = "T,True,,,,,\nR,DataItemInList,Procedure,,,,Absent\n";
    DataDir ruleError(broken);
    EXPECT_THROW(data_.LoadAll(ruleError.path()), LoadError);
    ExpectValidationAndListsOf("2");
    EXPECT_NE(data_.FindRule("T"), nullptr);
    EXPECT_EQ(data_.FindRule("R"), nullptr);
    // The trigger table still holds the first set's keys (its rule pointers
    // are stale and not followed), and the maps the first set's entries.
    ASSERT_NE(data_.FindGroupKeys("APC", "Default"), nullptr);
    EXPECT_EQ(data_.FindGroupKeys("APC", "Default")->count("K1"), 1u);
    ExpectMapsOf("1");

    ASSERT_TRUE(data_.LoadAll(good.path()));
    broken = Files("3");
    broken.triggerAndRulesToHrg = "h\nAPC,Default,K3,R,SL3,,Absent,d\n";
    DataDir triggerError(broken);
    EXPECT_THROW(data_.LoadAll(triggerError.path()), LoadError);
    ExpectValidationAndListsOf("3");
    EXPECT_EQ(data_.FindGroupKeys("APC", "Default"), nullptr);
    ExpectMapsOf("1");
}

TEST_F(LoadAllTest, WithoutAKeyNoFileOpens) {
    DataDir dir(Files("1"));
    ReferenceData unkeyed;
    EXPECT_FALSE(unkeyed.LoadAll(dir.path()));
    EXPECT_TRUE(unkeyed.validationLists().empty());
    EXPECT_TRUE(unkeyed.serviceLineToOutputCode().empty());
}

// The plaintexts in memory load as their encrypted files do, without a key,
// and a plaintext load replaces the tables of a file load as another would.
TEST_F(LoadAllTest, LoadsPlaintextsFromMemoryAsFromTheirFiles) {
    DataDir dir(Files("1"));
    ASSERT_TRUE(data_.LoadAll(dir.path()));
    const DataFiles files = Files("2");
    ReferenceData unkeyed;
    for (ReferenceData* data : {&data_, &unkeyed}) {
        ASSERT_TRUE(data->LoadAll({files.validationLists, files.lists, files.ruleDefs,
                                   files.triggerAndRulesToHrg, files.serviceLineToNPoC,
                                   files.serviceLineToOutputCode}));
    }
    ExpectTablesOf("2");
    EXPECT_EQ(unkeyed.validationLists(), data_.validationLists());
    EXPECT_EQ(unkeyed.lists(), data_.lists());
    EXPECT_EQ(unkeyed.serviceLineToOutputCode(), data_.serviceLineToOutputCode());
}

TEST_F(LoadAllTest, AWrongKeyLoadsNoRows) {
    DataDir dir(Files("1"), "Another-Key-9876");
    EXPECT_TRUE(data_.LoadAll(dir.path()));
    EXPECT_TRUE(AllEmpty());
}

}  // namespace
}  // namespace korvel
