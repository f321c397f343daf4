#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "loader_fixture.h"
#include "refdata/load_error.h"

namespace korvel {
namespace {

constexpr const char* kHeader = "Scope,Variant,GroupKey,Rule,ServiceLine,Unused,Trigger,Detail\n";

class TriggerTableTest : public LoaderTest {
  protected:
    void SetUp() override {
        ASSERT_TRUE(LoadLists(""));
        ASSERT_TRUE(LoadRuleDefs("T,True,,,,,\nU,True,,,,,\nO1,True,,,,,\nO2,True,,,,,\n"));
    }

    bool Load(const std::string& rows) { return LoadTriggers(kHeader + rows); }

    const std::vector<TriggerGroup>& Groups(const std::string& scope, const std::string& variant,
                                            const std::string& groupKey) {
        static const std::vector<TriggerGroup> kNone;
        const GroupKeyMap* keys = data_.FindGroupKeys(scope, variant);
        if (keys == nullptr || keys->count(groupKey) == 0) {
            ADD_FAILURE() << "no groups under " << scope << "/" << variant << "/" << groupKey;
            return kNone;
        }
        return keys->at(groupKey);
    }

    const Rule* RuleNamed(const char* name) { return data_.FindRule(name); }
};

TEST_F(TriggerTableTest, AHeaderAloneGivesAnEmptyTable) {
    ASSERT_TRUE(Load(""));
    EXPECT_TRUE(data_.triggerAndRulesToHrg().empty());
}

TEST_F(TriggerTableTest, ConsecutiveRowsWithOneTriggerFormOneGroup) {
    ASSERT_TRUE(Load("APC,Default,K1,O1,S1,x,T,first\nAPC,Default,K1,O2,S2,x,T,second\n"));
    const auto& groups = Groups("APC", "Default", "K1");
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].trigger, RuleNamed("T"));
    ASSERT_EQ(groups[0].outcomes.size(), 2u);
    EXPECT_EQ(groups[0].outcomes[0].serviceLine, "S1");
    EXPECT_EQ(groups[0].outcomes[0].detail, "first");
    EXPECT_EQ(groups[0].outcomes[0].rule, RuleNamed("O1"));
    EXPECT_EQ(groups[0].outcomes[1].serviceLine, "S2");
    EXPECT_EQ(groups[0].outcomes[1].rule, RuleNamed("O2"));
}

TEST_F(TriggerTableTest, ATriggerDifferentFromTheLastGroupsStartsANewGroup) {
    ASSERT_TRUE(
        Load("APC,Default,K1,O1,S1,,T,\n"
             "APC,Default,K1,O1,S2,,U,\n"
             "APC,Default,K1,O1,S3,,T,\n"
             // Rows of other keys in between do not split a group.
             "APC,Default,K2,O1,S4,,U,\n"
             "APC,Default,K1,O1,S5,,T,\n"));
    const auto& groups = Groups("APC", "Default", "K1");
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].trigger, RuleNamed("T"));
    EXPECT_EQ(groups[1].trigger, RuleNamed("U"));
    EXPECT_EQ(groups[2].trigger, RuleNamed("T"));
    ASSERT_EQ(groups[2].outcomes.size(), 2u);
    EXPECT_EQ(groups[2].outcomes[1].serviceLine, "S5");
}

TEST_F(TriggerTableTest, GroupKeysIterateInByteOrder) {
    ASSERT_TRUE(
        Load("NAC,Default,K2,O1,S1,,T,\nNAC,Default,K1,O1,S2,,T,\nNAC,Default,K,O1,S3,,T,\n"));
    const GroupKeyMap* keys = data_.FindGroupKeys("NAC", "Default");
    ASSERT_NE(keys, nullptr);
    std::vector<std::string> order;
    for (const auto& [key, groups] : *keys) {
        order.push_back(key);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"K", "K1", "K2"}));
}

TEST_F(TriggerTableTest, RewritesCombinationRowsOfCoreAndURadScopes) {
    struct Case {
        const char* scope;
        const char* variant;
        const char* stored;
    };
    const Case cases[] = {
        {"Core", "Combination", "OPCS"},          {"CoreExtra", "Combination", "OPCS"},
        {"URad", "Combination", "OPCS"},          {"URadiology", "Combination", "OPCS"},
        {"APC", "Combination", "Combination"},    {"core", "Combination", "Combination"},
        {"URa", "Combination", "Combination"},    {"XCore", "Combination", "Combination"},
        {"Core", "Combinations", "Combinations"}, {"Core", "combination", "combination"},
        {"Core", "Default", "Default"},
    };
    std::string rows;
    for (const Case& c : cases) {
        rows += std::string(c.scope) + "," + c.variant + ",K,O1,S,,T,\n";
    }
    ASSERT_TRUE(Load(rows));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.scope) + "/" + c.variant);
        EXPECT_NE(data_.FindGroupKeys(c.scope, c.stored), nullptr);
    }
    EXPECT_EQ(data_.FindGroupKeys("Core", "Combination"), nullptr);
    EXPECT_EQ(data_.FindGroupKeys("URadiology", "Combination"), nullptr);
}

TEST_F(TriggerTableTest, AcceptsEightFieldsOrMore) {
    ASSERT_TRUE(
        Load("APC,Default,K,O1,S1,,T,d\n"
             "APC,Default,K,O1,S2,,T,d,extra\n"
             "APC,Default,K,O1,S3,,T\n"
             "APC,Default,K,O1,S4,,T,d\n"));
    const auto& groups = Groups("APC", "Default", "K");
    ASSERT_EQ(groups.size(), 1u);
    ASSERT_EQ(groups[0].outcomes.size(), 2u);
    EXPECT_EQ(groups[0].outcomes[1].serviceLine, "S2");
    EXPECT_EQ(groups[0].outcomes[1].detail, "d");
}

TEST_F(TriggerTableTest, SkipsRowsWithoutAServiceLineEvenWithMissingRules) {
    ASSERT_TRUE(Load("APC,Default,K,Nope,,,Nope,\nAPC,Default,K,O1,S1,,T,\n"));
    const auto& groups = Groups("APC", "Default", "K");
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].outcomes.size(), 1u);
}

TEST_F(TriggerTableTest, AMissingRuleRaisesALoadErrorNamingIt) {
    struct Case {
        const char* name;
        const char* row;
        const char* missing;
    };
    const Case cases[] = {
        {"trigger", "APC,Default,K,O1,S2,,Absent,\n", "Absent"},
        {"outcome", "APC,Default,K,Gone,S2,,T,\n", "Gone"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            Load(std::string("APC,Default,K,O1,S1,,T,\n") + c.row + "APC,Default,K,O1,S3,,T,\n");
            ADD_FAILURE() << "no load error";
        } catch (const LoadError& error) {
            EXPECT_NE(std::string(error.what()).find(c.missing), std::string::npos) << error.what();
        }
        // What was built before the row stays.
        const auto& groups = Groups("APC", "Default", "K");
        ASSERT_EQ(groups.size(), 1u);
        EXPECT_EQ(groups[0].outcomes.size(), 1u);
    }
}

TEST_F(TriggerTableTest, SkipsAHeaderLongerThanAChunkWhole) {
    const std::string header = "Scope," + std::string(5000, 'h') + "\n";
    ASSERT_TRUE(LoadTriggers(header + "APC,Default,K,O1,S1,,T,\n"));
    EXPECT_EQ(data_.triggerAndRulesToHrg().size(), 1u);
    EXPECT_EQ(Groups("APC", "Default", "K").size(), 1u);
}

TEST_F(TriggerTableTest, AMissingFileLeavesTheTableEmpty) {
    ASSERT_TRUE(Load("APC,Default,K,O1,S1,,T,\n"));
    EXPECT_FALSE(data_.LoadTriggerAndRulesToHrg(Path("absent.csv.enc")));
    EXPECT_TRUE(data_.triggerAndRulesToHrg().empty());
}

}  // namespace
}  // namespace korvel
