#include <gtest/gtest.h>

#include "loader_fixture.h"
#include "refdata/load_error.h"

namespace korvel {
namespace {

class RuleDefsTest : public LoaderTest {
  protected:
    void SetUp() override { ASSERT_TRUE(LoadLists("L1,A,1\nL2,B,2\ndefault,C,3\n")); }

    const Condition& Only(const std::string& rule) {
        const Rule* found = data_.FindRule(rule);
        EXPECT_NE(found, nullptr) << rule;
        EXPECT_EQ(found->conditions.size(), 1u) << rule;
        return found->conditions.front();
    }
};

TEST(ParseConditionKindTest, NamesIgnoreLetterCaseOnly) {
    struct Case {
        const char* name;
        bool known;
        ConditionKind kind;
    };
    const Case cases[] = {
        {"DataItemInList", true, ConditionKind::DataItemInList},
        {"dataiteminlist", true, ConditionKind::DataItemInList},
        {"NESTEDDATAITEMINLIST", true, ConditionKind::NestedDataItemInList},
        {"DGVPInList", true, ConditionKind::DGVPInList},
        {"nestedDGVPinlist", true, ConditionKind::NestedDGVPInList},
        {"true", true, ConditionKind::True},
        {"SumListValues", true, ConditionKind::SumListValues},
        {"SumDistinctValues", true, ConditionKind::SumDistinctValues},
        {"RelDataItemInList", true, ConditionKind::RelDataItemInList},
        {"AllDataItemInList", true, ConditionKind::AllDataItemInList},
        {"NextDataItemInList", true, ConditionKind::NextDataItemInList},
        {"DataItemInLists", false, {}},
        {"DataItemInLis", false, {}},
        {" True", false, {}},
        {"", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConditionKind kind = ConditionKind::SumListValues;
        EXPECT_EQ(ParseConditionKind(c.name, kind), c.known);
        if (c.known) {
            EXPECT_EQ(kind, c.kind);
        }
    }
}

TEST_F(RuleDefsTest, ReadsTheSevenColumns) {
    ASSERT_TRUE(LoadRuleDefs("R,dataiteminlist,Procedure,2,5,3,L1\nT,True,,,,,\n"));
    const Condition& c = Only("R");
    EXPECT_EQ(c.kind, ConditionKind::DataItemInList);
    EXPECT_EQ(c.dataItem, "Procedure");
    EXPECT_EQ(c.firstPosition, 2);
    EXPECT_EQ(c.lastPosition, 5);
    EXPECT_EQ(c.threshold, 3);
    EXPECT_EQ(c.list, data_.FindList("L1"));

    const Condition& t = Only("T");
    EXPECT_EQ(t.kind, ConditionKind::True);
    EXPECT_EQ(t.dataItem, "");
    EXPECT_EQ(t.list, nullptr);
    EXPECT_EQ(t.firstPosition, 1);
    EXPECT_EQ(t.lastPosition, 1);
    EXPECT_EQ(t.threshold, 0);
}

TEST_F(RuleDefsTest, ConvertsTheNumbersAsOneStep) {
    struct Case {
        const char* name;
        const char* columns;  // columns 4 to 6
        int32_t first;
        int32_t last;
        int16_t threshold;
    };
    const Case cases[] = {
        {"all empty", ",,", 1, 1, 0},
        {"all given", "3,9,12", 3, 9, 12},
        {"threshold empty", "2,5,", 2, 5, 0},
        {"threshold wraps to 4464", ",,70000", 1, 1, 4464},
        {"threshold wraps to -25536", ",,40000", 1, 1, -25536},
        {"threshold of 65536", ",,65536", 1, 1, 0},
        {"negative threshold", ",,-1", 1, 1, -1},
        {"failure resets what converted before it", "2,x,5", 1, 1, 0},
        {"failure in the threshold", "4,6,1.5", 1, 1, 0},
        {"failure out of range", "4,6,99999999999", 1, 1, 0},
        {"failure in the first position", " 3,,", 1, 1, 0},
    };
    std::string text;
    for (const Case& c : cases) {
        // A row with numbers before each case: the case's row must not inherit them.
        text += std::string("Before,True,,7,8,9,\n");
        text += std::string(c.name) + ",True,," + c.columns + ",\n";
    }
    ASSERT_TRUE(LoadRuleDefs(text));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Condition& condition = Only(c.name);
        EXPECT_EQ(condition.firstPosition, c.first);
        EXPECT_EQ(condition.lastPosition, c.last);
        EXPECT_EQ(condition.threshold, c.threshold);
    }
}

TEST_F(RuleDefsTest, NumbersIgnoreTheDigitGroupingOfTheHostsLocale) {
    struct Case {
        const char* name;
        char separator;
        const char* columns;  // columns 4 to 6
        int32_t first;
        int32_t last;
        int16_t threshold;
    };
    const Case cases[] = {
        {"grouped threshold", '.', "2,3,1.000", 1, 1, 0},
        {"grouped position", '.', "1.024,3,4", 1, 1, 0},
        {"quoted comma grouped threshold", ',', "2,3,\"1,000\"", 1, 1, 0},
        {"plain digits", '.', "2,3,1000", 2, 3, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const GroupingLocale locale(c.separator);
        ASSERT_TRUE(LoadRuleDefs(std::string("R,True,,") + c.columns + ",\n"));
        const Condition& condition = Only("R");
        EXPECT_EQ(condition.firstPosition, c.first);
        EXPECT_EQ(condition.lastPosition, c.last);
        EXPECT_EQ(condition.threshold, c.threshold);
    }
}

TEST_F(RuleDefsTest, SkipsRowsWithoutARuleNameOrAKnownKind) {
    // Skipped before the list is looked up, so the missing list raises nothing.
    ASSERT_TRUE(
        LoadRuleDefs(",True,,,,,Missing\n"
                     "R,DataItemInLists,,,,,Missing\n"
                     "R,,,,,,\n"
                     "R,DATAITEMINLIST,X,,,,L2\n"));
    EXPECT_EQ(data_.ruleDefs().size(), 1u);
    EXPECT_EQ(Only("R").kind, ConditionKind::DataItemInList);
    EXPECT_EQ(Only("R").list, data_.FindList("L2"));
}

TEST_F(RuleDefsTest, DefaultMeansNoListButOnlyWithThatCase) {
    ASSERT_TRUE(LoadRuleDefs("D,True,,,,,Default\nd,True,,,,,default\n"));
    EXPECT_EQ(Only("D").list, nullptr);
    EXPECT_EQ(Only("d").list, data_.FindList("default"));

    ASSERT_TRUE(LoadLists("L1,A,1\n"));
    EXPECT_THROW(
        {
            try {
                LoadRuleDefs("D,True,,,,,Default\nd,True,,,,,default\n");
            } catch (const LoadError& error) {
                EXPECT_STREQ(error.what(), "Rule missing from list table");
                throw;
            }
        },
        LoadError);
    // What was appended before the error stays.
    EXPECT_EQ(Only("D").list, nullptr);
    EXPECT_EQ(data_.FindRule("d"), nullptr);
}

TEST_F(RuleDefsTest, KeepsEachRulesConditionsInFileOrder) {
    ASSERT_TRUE(LoadRuleDefs("R1,True,A,,,,\nR2,True,B,,,,\nR1,DGVPInList,C,,,,L1\n"));
    const Rule* r1 = data_.FindRule("R1");
    ASSERT_NE(r1, nullptr);
    ASSERT_EQ(r1->conditions.size(), 2u);
    EXPECT_EQ(r1->conditions[0].dataItem, "A");
    EXPECT_EQ(r1->conditions[1].dataItem, "C");
    EXPECT_EQ(r1->conditions[1].kind, ConditionKind::DGVPInList);
    EXPECT_EQ(Only("R2").dataItem, "B");
    EXPECT_EQ(data_.FindRule("r1"), nullptr);
}

TEST_F(RuleDefsTest, AnotherFieldCountEndsTheTable) {
    ASSERT_TRUE(LoadRuleDefs("R1,True,,,,,\nR2,True,,,,,,\nR3,True,,,,,\n"));
    EXPECT_NE(data_.FindRule("R1"), nullptr);
    EXPECT_EQ(data_.FindRule("R2"), nullptr);
    EXPECT_EQ(data_.FindRule("R3"), nullptr);

    ASSERT_TRUE(LoadRuleDefs("R1,True,,,,\nR3,True,,,,,\n"));
    EXPECT_TRUE(data_.ruleDefs().empty());
}

TEST_F(RuleDefsTest, AMissingFileLeavesTheTableEmpty) {
    ASSERT_TRUE(LoadRuleDefs("R1,True,,,,,\n"));
    EXPECT_FALSE(data_.LoadRuleDefs(Path("absent.csv.enc")));
    EXPECT_TRUE(data_.ruleDefs().empty());
}

}  // namespace
}  // namespace korvel
