// Rule evaluation: each condition kind on small rules loaded through the real
// loaders, the combination of conditions in a rule, and initialisation.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/code_to_group_lookup.h"
#include "engine/rules_test_store.h"
#include "refdata/reference_data.h"

namespace korvel {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using testing::MakeEpisode;
using testing::RulesTestStore;

// Supplementary codes: YA, YB, YC (Approach) and ZA, ZB, ZM (Site), besides
// the empty text. "In" is a plain membership list; "Nest" gives levels to
// main and supplementary codes; "Weights" gives summands; "Rel" mixes a
// supplementary and a main code.
constexpr const char* kLists =
    "Approach,YA,0\nApproach,YB,0\nApproach,YC,0\n"
    "Site,ZA,0\nSite,ZB,0\nSite,ZM,0\n"
    "In,A,1\nIn,B,1\n"
    "Nest,M1,1\nNest,M2,1\nNest,N2,2\nNest,YA,2\nNest,YB,2\nNest,ZA,3\nNest,ZB,5\nNest,ZM,\n"
    "Nest,,2\n"
    "Weights,W1,2\nWeights,W2,3\nWeights,MAX,2147483647\nWeights,NEG,-5\n"
    "Rel,YB,1\nRel,Q,1\n";

std::unique_ptr<RulesTestStore> StoreWithRules(const std::string& ruleDefs,
                                               const std::string& lists = kLists) {
    return std::make_unique<RulesTestStore>(
        testing::DataFiles{"", lists, ruleDefs, std::string(testing::kTriggerHeader), "", ""});
}

struct Expected {
    std::string field;
    std::string message;
};

struct ConditionCase {
    std::string name;
    std::string ruleRows;  // the rows of rule "R"
    FieldValues values;
    FieldLists lists;
    bool holds;
    std::vector<Expected> errors;
};

void PrintTo(const ConditionCase& c, std::ostream* os) {
    *os << c.name;
}

using Gate = FieldValues;
Gate GateAt(const std::string& field, const std::string& position) {
    return {{"GateTriggerField", field}, {"GateTriggerPos", position}};
}

const std::vector<ConditionCase> kConditionCases = {
    // Kind 0, "DataItemInList".
    {"K0SingleInList", "R,DataItemInList,MAINSPEF,1,1,0,In\n", {{"MAINSPEF", "A"}}, {}, true, {}},
    {"K0SingleNotInList",
     "R,DataItemInList,MAINSPEF,1,1,0,In\n",
     {{"MAINSPEF", "Q"}},
     {},
     false,
     {}},
    {"K0SingleComparesCase",
     "R,DataItemInList,MAINSPEF,1,1,0,In\n",
     {{"MAINSPEF", "a"}},
     {},
     false,
     {}},
    {"K0SingleNoTrimming",
     "R,DataItemInList,MAINSPEF,1,1,0,In\n",
     {{"MAINSPEF", "A "}},
     {},
     false,
     {}},
    {"K0SingleAbsentIsAnError",
     "R,DataItemInList,MAINSPEF,1,1,0,In\n",
     {},
     {{"MAINSPEF", {"A"}}},
     false,
     {{"MAINSPEF", "Episode does not contain field: MAINSPEF"}}},
    {"K0SingleIgnoresPositions", "R,DataItemInList,DGVP,5,2,0,In\n", {{"DGVP", "B"}}, {}, true, {}},
    {"K0ListFindsInRange",
     "R,DataItemInList,Procedure,2,3,0,In\n",
     {},
     {{"Procedure", {"Q", "Q", "A"}}},
     true,
     {}},
    {"K0ListIgnoresBeforeAndAfterRange",
     "R,DataItemInList,Procedure,2,3,0,In\n",
     {},
     {{"Procedure", {"A", "Q", "Q", "B"}}},
     false,
     {}},
    {"K0ListFirstPositionBelowOne",
     "R,DataItemInList,Procedure,-2147483648,1,0,In\n",
     {},
     {{"Procedure", {"A"}}},
     true,
     {}},
    {"K0ListLastBeyondTheList",
     "R,DataItemInList,Procedure,1,2147483647,0,In\n",
     {},
     {{"Procedure", {"Q", "Q", "B"}}},
     true,
     {}},
    {"K0ListLastBelowFirstIsEmpty",
     "R,DataItemInList,Procedure,3,2,0,In\n",
     {},
     {{"Procedure", {"A", "A", "A"}}},
     false,
     {}},
    {"K0ListFirstAtInt32Max",
     "R,DataItemInList,Procedure,2147483647,2147483647,0,In\n",
     {},
     {{"Procedure", {"A"}}},
     false,
     {}},
    {"K0ListNegativeLast",
     "R,DataItemInList,Procedure,1,-1,0,In\n",
     {},
     {{"Procedure", {"A"}}},
     false,
     {}},
    {"K0ListAbsentNoError",
     "R,DataItemInList,Procedure,1,9,0,In\n",
     {{"Procedure", "A"}},
     {},
     false,
     {}},
    {"K0UncataloguedFieldNoError",
     "R,DataItemInList,Unknown,1,1,0,In\n",
     {{"Unknown", "A"}},
     {{"Unknown", {"A"}}},
     false,
     {}},
    {"K0NoListIsFalseWithoutError", "R,DataItemInList,MAINSPEF,1,1,0,Default\n", {}, {}, false, {}},

    // Kind 1, "NestedDataItemInList".
    {"K1LevelOneThenLevelTwo",
     "R,NestedDataItemInList,Procedure,1,99,2,Nest\n",
     {},
     {{"Procedure", {"M1", "YC", "YA"}}},
     true,
     {}},
    {"K1MainCodeBreaksTheRun",
     "R,NestedDataItemInList,Procedure,1,99,2,Nest\n",
     {},
     {{"Procedure", {"M1", "Q", "YA"}}},
     false,
     {}},
    {"K1LevelAboveThresholdDoesNotCount",
     "R,NestedDataItemInList,Procedure,1,99,3,Nest\n",
     {},
     {{"Procedure", {"M1", "ZB", "YA"}}},
     false,
     {}},
    {"K1SameLevelCountsOnce",
     "R,NestedDataItemInList,Procedure,1,99,3,Nest\n",
     {},
     {{"Procedure", {"M1", "YA", "YB"}}},
     false,
     {}},
    {"K1LevelsInAnyOrder",
     "R,NestedDataItemInList,Procedure,1,99,3,Nest\n",
     {},
     {{"Procedure", {"M1", "ZA", "YA"}}},
     true,
     {}},
    {"K1BreakingCodeStartsANewRun",
     "R,NestedDataItemInList,Procedure,1,99,2,Nest\n",
     {},
     {{"Procedure", {"M1", "M2", "YA"}}},
     true,
     {}},
    {"K1RunRestartsAfterABreak",
     "R,NestedDataItemInList,Procedure,1,99,3,Nest\n",
     {},
     {{"Procedure", {"M1", "ZA", "Q", "M2", "YA"}}},
     false,
     {}},
    {"K1EmptyTextIsSupplementary",
     "R,NestedDataItemInList,Procedure,1,99,3,Nest\n",
     {},
     {{"Procedure", {"M1", "", "ZA"}}},
     true,
     {}},
    {"K1MissingLevelIsNotAboveThreshold",
     "R,NestedDataItemInList,Procedure,1,99,2,Nest\n",
     {},
     {{"Procedure", {"M1", "ZM"}}},
     true,
     {}},
    {"K1LevelTwoMainCodeStartsNothing",
     "R,NestedDataItemInList,Procedure,1,99,1,Nest\n",
     {},
     {{"Procedure", {"N2", "YA"}}},
     false,
     {}},
    {"K1ThresholdOneMetByLevelOne",
     "R,NestedDataItemInList,Procedure,1,99,1,Nest\n",
     {},
     {{"Procedure", {"Q", "M2"}}},
     true,
     {}},
    {"K1ThresholdZeroMetAtFirstPosition",
     "R,NestedDataItemInList,Procedure,1,99,0,Nest\n",
     {},
     {{"Procedure", {"Q"}}},
     true,
     {}},
    {"K1ThresholdZeroEmptyRange",
     "R,NestedDataItemInList,Procedure,2,99,0,Nest\n",
     {},
     {{"Procedure", {"Q"}}},
     false,
     {}},
    {"K1NegativeThresholdNeverMet",
     "R,NestedDataItemInList,Procedure,1,99,-1,Nest\n",
     {},
     {{"Procedure", {"M1", "YA", "ZA"}}},
     false,
     {}},
    {"K1RangeStartsLate",
     "R,NestedDataItemInList,Procedure,2,3,2,Nest\n",
     {},
     {{"Procedure", {"M1", "YA"}}},
     false,
     {}},
    {"K1RangeInside",
     "R,NestedDataItemInList,Procedure,2,3,2,Nest\n",
     {},
     {{"Procedure", {"Q", "M1", "YA"}}},
     true,
     {}},
    {"K1RangeEndsBeforeTheLevel",
     "R,NestedDataItemInList,Procedure,2,3,2,Nest\n",
     {},
     {{"Procedure", {"Q", "Q", "M1", "YA"}}},
     false,
     {}},
    {"K1ReadsListsWithoutTheCatalogue",
     "R,NestedDataItemInList,Other,1,99,2,Nest\n",
     {},
     {{"Other", {"M1", "YA"}}},
     true,
     {}},
    {"K1ListAbsent", "R,NestedDataItemInList,Procedure,1,99,0,Nest\n", {}, {}, false, {}},
    {"K1NoList",
     "R,NestedDataItemInList,Procedure,1,99,0,\n",
     {},
     {{"Procedure", {"Q"}}},
     false,
     {}},

    // Kind 2, "DGVPInList".
    {"K2DgvpInList", "R,DGVPInList,Procedure,1,1,0,In\n", {{"DGVP", "A"}}, {}, true, {}},
    {"K2DgvpNotInList",
     "R,DGVPInList,Procedure,1,1,0,In\n",
     {{"DGVP", "Q"}},
     {{"Procedure", {"A"}}},
     false,
     {}},
    {"K2DataItemOnlyNamesTheError",
     "R,DGVPInList,MAINSPEF,1,1,0,In\n",
     {{"DGVP", "Q"}, {"MAINSPEF", "A"}},
     {},
     false,
     {}},
    {"K2DgvpAbsent",
     "R,DGVPInList,Procedure,1,1,0,In\n",
     {},
     {{"Procedure", {"A"}}},
     false,
     {{"Procedure", "Episode does not contain field DGVP Procedure"}}},
    {"K2DgvpAbsentEmptyDataItem",
     "R,DGVPInList,,1,1,0,In\n",
     {},
     {},
     false,
     {{"", "Episode does not contain field DGVP "}}},
    {"K2NoListNoError", "R,DGVPInList,Procedure,1,1,0,Default\n", {}, {}, false, {}},

    // Kind 3, "NestedDGVPInList".
    {"K3DgvpThenLevelTwo",
     "R,NestedDGVPInList,Procedure,1,99,2,Nest\n",
     {{"DGVP", "M1"}},
     {{"Procedure", {"M1", "YA"}}},
     true,
     {}},
    {"K3ChainStartsOnlyAtDgvp",
     "R,NestedDGVPInList,Procedure,1,99,2,Nest\n",
     {{"DGVP", "M1"}},
     {{"Procedure", {"M2", "YA"}}},
     false,
     {}},
    {"K3DgvpMustHaveLevelOne",
     "R,NestedDGVPInList,Procedure,1,99,2,Nest\n",
     {{"DGVP", "N2"}},
     {{"Procedure", {"N2", "YA"}}},
     false,
     {}},
    {"K3SecondDgvpEndsFalse",
     "R,NestedDGVPInList,Procedure,1,99,3,Nest\n",
     {{"DGVP", "M1"}},
     {{"Procedure", {"M1", "YA", "M1", "YA", "ZA"}}},
     false,
     {}},
    {"K3SecondDgvpBeforeTheChain",
     "R,NestedDGVPInList,Procedure,1,99,2,Nest\n",
     {{"DGVP", "M1"}},
     {{"Procedure", {"M1", "M1", "YA"}}},
     false,
     {}},
    {"K3SecondDgvpOutsideRangeIgnored",
     "R,NestedDGVPInList,Procedure,2,3,2,Nest\n",
     {{"DGVP", "M1"}},
     {{"Procedure", {"M1", "M1", "YA"}}},
     true,
     {}},
    {"K3LevelThreeThenTwoThresholdTwo",
     "R,NestedDGVPInList,Procedure,1,99,2,Nest\n",
     {{"DGVP", "M1"}},
     {{"Procedure", {"M1", "ZA", "YA"}}},
     true,
     {}},
    {"K3LevelThreeThenTwoThresholdThree",
     "R,NestedDGVPInList,Procedure,1,99,3,Nest\n",
     {{"DGVP", "M1"}},
     {{"Procedure", {"M1", "ZA", "YA"}}},
     false,
     {}},
    {"K3LevelsTwoThenThree",
     "R,NestedDGVPInList,Procedure,1,99,3,Nest\n",
     {{"DGVP", "M1"}},
     {{"Procedure", {"M1", "ZA", "YA", "ZA"}}},
     true,
     {}},
    {"K3OtherLevelNeitherAdvancesNorBreaks",
     "R,NestedDGVPInList,Procedure,1,99,3,Nest\n",
     {{"DGVP", "M1"}},
     {{"Procedure", {"M1", "YA", "ZB", "ZA"}}},
     true,
     {}},
    {"K3MainCodeBreaksTheChain",
     "R,NestedDGVPInList,Procedure,1,99,2,Nest\n",
     {{"DGVP", "M1"}},
     {{"Procedure", {"M1", "Q", "YA"}}},
     false,
     {}},
    {"K3ThresholdZeroMetAtFirstPosition",
     "R,NestedDGVPInList,Procedure,1,99,0,Nest\n",
     {{"DGVP", "M1"}},
     {{"Procedure", {"Q"}}},
     true,
     {}},
    {"K3ThresholdZeroEmptyList",
     "R,NestedDGVPInList,Procedure,1,99,0,Nest\n",
     {{"DGVP", "M1"}},
     {{"Procedure", {}}},
     false,
     {}},
    {"K3NegativeThresholdMetAtFirstPosition",
     "R,NestedDGVPInList,Procedure,1,99,-1,Nest\n",
     {{"DGVP", "M1"}},
     {{"Procedure", {"Q"}}},
     true,
     {}},
    {"K3RangeEndsBeforeTheLevel",
     "R,NestedDGVPInList,Procedure,1,1,2,Nest\n",
     {{"DGVP", "M1"}},
     {{"Procedure", {"M1", "YA"}}},
     false,
     {}},
    {"K3RangeStartsAfterDgvp",
     "R,NestedDGVPInList,Procedure,2,3,2,Nest\n",
     {{"DGVP", "M1"}},
     {{"Procedure", {"M1", "YA"}}},
     false,
     {}},
    {"K3RangeInside",
     "R,NestedDGVPInList,Procedure,2,3,2,Nest\n",
     {{"DGVP", "M1"}},
     {{"Procedure", {"Q", "M1", "YA"}}},
     true,
     {}},
    {"K3DgvpAbsent",
     "R,NestedDGVPInList,Procedure,1,99,2,Nest\n",
     {},
     {{"Procedure", {"M1", "YA"}}},
     false,
     {{"Procedure", "Episode does not contain field DGVP Procedure"}}},
    {"K3ProcedureAbsent",
     "R,NestedDGVPInList,Diagnosis,1,99,2,Nest\n",
     {{"DGVP", "M1"}},
     {{"Diagnosis", {"M1", "YA"}}},
     false,
     {{"Diagnosis", "Episode does not contain field DGVP Diagnosis"}}},
    {"K3BothAbsentOneError",
     "R,NestedDGVPInList,Procedure,1,99,2,Nest\n",
     {},
     {},
     false,
     {{"Procedure", "Episode does not contain field DGVP Procedure"}}},
    {"K3NoListNoError", "R,NestedDGVPInList,Procedure,1,99,2,\n", {}, {}, false, {}},

    // Kind 4, "True".
    {"K4HoldsOnAnEmptyEpisode", "R,True,,,,,\n", {}, {}, true, {}},
    {"K4IgnoresItsMembers", "R,True,MAINSPEF,5,1,9,In\n", {}, {}, true, {}},

    // Kind 5, "SumListValues".
    {"K5SumReachesThreshold",
     "R,SumListValues,Diagnosis,1,99,5,Weights\n",
     {},
     {{"Diagnosis", {"W1", "W2"}}},
     true,
     {}},
    {"K5SumBelowThreshold",
     "R,SumListValues,Diagnosis,1,99,6,Weights\n",
     {},
     {{"Diagnosis", {"W1", "W2"}}},
     false,
     {}},
    {"K5RepeatedCodeCountsTwice",
     "R,SumListValues,Diagnosis,1,99,4,Weights\n",
     {},
     {{"Diagnosis", {"W1", "W1"}}},
     true,
     {}},
    {"K5UnlistedCodesAddNothing",
     "R,SumListValues,Diagnosis,1,99,3,Weights\n",
     {},
     {{"Diagnosis", {"W1", "Q", "A"}}},
     false,
     {}},
    {"K5OnlyTheRangeCounts",
     "R,SumListValues,Diagnosis,2,2,3,Weights\n",
     {},
     {{"Diagnosis", {"W2", "W1", "W2"}}},
     false,
     {}},
    {"K5RangeSum",
     "R,SumListValues,Diagnosis,2,2,2,Weights\n",
     {},
     {{"Diagnosis", {"W2", "W1", "W2"}}},
     true,
     {}},
    {"K5EmptyRangeThresholdZero",
     "R,SumListValues,Diagnosis,3,2,0,Weights\n",
     {},
     {{"Diagnosis", {"W1"}}},
     true,
     {}},
    {"K5EmptyListNegativeThreshold",
     "R,SumListValues,Diagnosis,1,99,-1,Weights\n",
     {},
     {{"Diagnosis", {}}},
     true,
     {}},
    {"K5EmptyRangeThresholdOne",
     "R,SumListValues,Diagnosis,1,99,1,Weights\n",
     {},
     {{"Diagnosis", {}}},
     false,
     {}},
    {"K5NegativeValues",
     "R,SumListValues,Diagnosis,1,99,-2,Weights\n",
     {},
     {{"Diagnosis", {"W2", "NEG"}}},
     true,
     {}},
    {"K5SumWrapsAt32Bits",
     "R,SumListValues,Diagnosis,1,99,1,Weights\n",
     {},
     {{"Diagnosis", {"MAX", "W1"}}},
     false,
     {}},
    {"K5LargeValue",
     "R,SumListValues,Diagnosis,1,99,32767,Weights\n",
     {},
     {{"Diagnosis", {"MAX"}}},
     true,
     {}},
    {"K5ListAbsentEvenAtThresholdZero",
     "R,SumListValues,Diagnosis,1,99,0,Weights\n",
     {},
     {},
     false,
     {}},
    {"K5NoList", "R,SumListValues,Diagnosis,1,99,0,Default\n", {}, {{"Diagnosis", {}}}, false, {}},

    // Kind 6, "SumDistinctValues".
    {"K6RepeatedCodeCountsOnce",
     "R,SumDistinctValues,Diagnosis,1,99,4,Weights\n",
     {},
     {{"Diagnosis", {"W1", "W1"}}},
     false,
     {}},
    {"K6DistinctCodesAdd",
     "R,SumDistinctValues,Diagnosis,1,99,5,Weights\n",
     {},
     {{"Diagnosis", {"W1", "W2", "W1", "W2"}}},
     true,
     {}},
    {"K6DistinctCodesBelowThreshold",
     "R,SumDistinctValues,Diagnosis,1,99,6,Weights\n",
     {},
     {{"Diagnosis", {"W1", "W2", "W1", "W2"}}},
     false,
     {}},
    {"K6OnlyTheRangeCounts",
     "R,SumDistinctValues,Diagnosis,2,3,5,Weights\n",
     {},
     {{"Diagnosis", {"W2", "W1", "W1"}}},
     false,
     {}},
    {"K6SumWrapsAt32Bits",
     "R,SumDistinctValues,Diagnosis,1,99,0,Weights\n",
     {},
     {{"Diagnosis", {"MAX", "W1", "MAX"}}},
     false,
     {}},
    {"K6EmptyRangeThresholdZero",
     "R,SumDistinctValues,Diagnosis,5,9,0,Weights\n",
     {},
     {{"Diagnosis", {"W1"}}},
     true,
     {}},
    {"K6ListAbsent", "R,SumDistinctValues,Diagnosis,1,99,0,Weights\n", {}, {}, false, {}},

    // Kind 7, "RelDataItemInList".
    {"K7SupplementaryAfterTriggerInList",
     "R,RelDataItemInList,Procedure,1,1,0,Rel\n",
     GateAt("Procedure", "1"),
     {{"Procedure", {"P", "Q", "YA", "YB", "R"}}},
     true,
     {}},
    {"K7RunEndsAtMainCode",
     "R,RelDataItemInList,Procedure,1,1,0,Rel\n",
     GateAt("Procedure", "1"),
     {{"Procedure", {"P", "Q", "YA", "YC", "Q"}}},
     false,
     {}},
    {"K7MainCodeInListDoesNotCount",
     "R,RelDataItemInList,Procedure,1,1,0,Rel\n",
     GateAt("Procedure", "0"),
     {{"Procedure", {"P", "Q", "YB"}}},
     false,
     {}},
    {"K7EmptyTextIsSupplementary",
     "R,RelDataItemInList,Procedure,1,1,0,Rel\n",
     GateAt("Procedure", "0"),
     {{"Procedure", {"P", "", "YB"}}},
     true,
     {}},
    {"K7EndOfList",
     "R,RelDataItemInList,Procedure,1,1,0,Rel\n",
     GateAt("Procedure", "0"),
     {{"Procedure", {"P", "YA"}}},
     false,
     {}},
    {"K7NegativeIndexEveryValueFollows",
     "R,RelDataItemInList,Procedure,1,1,0,Rel\n",
     GateAt("Procedure", "-1"),
     {{"Procedure", {"YB"}}},
     true,
     {}},
    {"K7Int32MinIndex",
     "R,RelDataItemInList,Procedure,1,1,0,Rel\n",
     GateAt("Procedure", "-2147483648"),
     {{"Procedure", {"YB"}}},
     true,
     {}},
    {"K7Int32MaxIndex",
     "R,RelDataItemInList,Procedure,1,1,0,Rel\n",
     GateAt("Procedure", "2147483647"),
     {{"Procedure", {"P", "YB"}}},
     false,
     {}},
    {"K7IgnoresPositions",
     "R,RelDataItemInList,Procedure,9,2,0,Rel\n",
     GateAt("Procedure", "0"),
     {{"Procedure", {"P", "YB"}}},
     true,
     {}},
    {"K7GateNamesAnotherField",
     "R,RelDataItemInList,Procedure,1,1,0,Rel\n",
     GateAt("Diagnosis", "0"),
     {{"Procedure", {"P", "YB"}}, {"Diagnosis", {"P", "YB"}}},
     false,
     {}},
    {"K7GateAbsent",
     "R,RelDataItemInList,Procedure,1,1,0,Rel\n",
     {{"GateTriggerPos", "0"}},
     {{"Procedure", {"P", "YB"}}},
     false,
     {}},
    {"K7SingleValueFieldNotWalked",
     "R,RelDataItemInList,MAINSPEF,1,1,0,Rel\n",
     GateAt("MAINSPEF", "0"),
     {{"MAINSPEF", {"P", "YB"}}},
     false,
     {}},
    {"K7ListAbsent",
     "R,RelDataItemInList,Procedure,1,1,0,Rel\n",
     GateAt("Procedure", "0"),
     {},
     false,
     {}},
    {"K7NoList",
     "R,RelDataItemInList,Procedure,1,1,0,\n",
     GateAt("Procedure", "0"),
     {{"Procedure", {"P", "YB"}}},
     false,
     {}},

    // Kind 8, "AllDataItemInList".
    {"K8FieldHolds",
     "R,AllDataItemInList,Procedure,1,99,0,In\n",
     {},
     {{"Procedure", {"Q", "A"}}, {"ProcedureOld", {"Q"}}},
     true,
     {}},
    {"K8OnlyOldCompanionHolds",
     "R,AllDataItemInList,Procedure,1,99,0,In\n",
     {},
     {{"Procedure", {"Q"}}, {"ProcedureOld", {"Q", "B"}}},
     true,
     {}},
    {"K8OldCompanionWithoutTheField",
     "R,AllDataItemInList,Procedure,1,99,0,In\n",
     {},
     {{"ProcedureOld", {"B"}}},
     true,
     {}},
    {"K8OldCompanionSameRange",
     "R,AllDataItemInList,Procedure,2,2,0,In\n",
     {},
     {{"Procedure", {"Q", "Q"}}, {"ProcedureOld", {"B", "Q"}}},
     false,
     {}},
    {"K8OldCompanionInRange",
     "R,AllDataItemInList,Procedure,2,2,0,In\n",
     {},
     {{"Procedure", {"Q", "Q"}}, {"ProcedureOld", {"Q", "B"}}},
     true,
     {}},
    {"K8NeitherHolds",
     "R,AllDataItemInList,Procedure,1,99,0,In\n",
     {},
     {{"Procedure", {"Q"}}, {"ProcedureOld", {"Q"}}},
     false,
     {}},
    {"K8CompanionNameIsExact",
     "R,AllDataItemInList,Procedure,1,99,0,In\n",
     {},
     {{"Procedure", {"Q"}},
      {"Procedureold", {"A"}},
      {"ProcedureOldX", {"A"}},
      {"ProcedurOld", {"A"}},
      {"Procedure Old", {"A"}}},
     false,
     {}},
    {"K8SingleValueFieldActsAsKindZero",
     "R,AllDataItemInList,MAINSPEF,1,1,0,In\n",
     {{"MAINSPEF", "Q"}},
     {{"MAINSPEFOld", {"A"}}},
     false,
     {}},
    {"K8SingleValueFieldHolds",
     "R,AllDataItemInList,MAINSPEF,1,1,0,In\n",
     {{"MAINSPEF", "B"}},
     {},
     true,
     {}},
    {"K8SingleValueFieldAbsent",
     "R,AllDataItemInList,MAINSPEF,1,1,0,In\n",
     {},
     {},
     false,
     {{"MAINSPEF", "Episode does not contain field: MAINSPEF"}}},
    {"K8NeitherFieldNorCompanion",
     "R,AllDataItemInList,Procedure,1,99,0,In\n",
     {{"Procedure", "A"}},
     {{"Diagnosis", {"A"}}},
     false,
     {}},
    {"K8UncataloguedFieldNoError",
     "R,AllDataItemInList,Unknown,1,99,0,In\n",
     {},
     {{"Unknown", {"A"}}, {"UnknownOld", {"A"}}},
     false,
     {}},
    {"K8NoListNoError", "R,AllDataItemInList,MAINSPEF,1,1,0,Default\n", {}, {}, false, {}},

    // Kind 9, "NextDataItemInList".
    {"K9NextItemInList",
     "R,NextDataItemInList,Procedure,1,1,0,In\n",
     GateAt("Procedure", "0"),
     {{"Procedure", {"Q", "A"}}},
     true,
     {}},
    {"K9OnlyTheNextItem",
     "R,NextDataItemInList,Procedure,1,1,0,In\n",
     GateAt("Procedure", "0"),
     {{"Procedure", {"Q", "Q", "A"}}},
     false,
     {}},
    {"K9SupplementaryNotSkipped",
     "R,NextDataItemInList,Procedure,1,1,0,In\n",
     GateAt("Procedure", "0"),
     {{"Procedure", {"Q", "YA", "A"}}},
     false,
     {}},
    {"K9TriggerAtLastIndex",
     "R,NextDataItemInList,Procedure,1,1,0,In\n",
     GateAt("Procedure", "1"),
     {{"Procedure", {"A", "A"}}},
     false,
     {}},
    {"K9NegativeIndexTakesTheFirst",
     "R,NextDataItemInList,Procedure,1,1,0,In\n",
     GateAt("Procedure", "-7"),
     {{"Procedure", {"A"}}},
     true,
     {}},
    {"K9Int32MaxIndex",
     "R,NextDataItemInList,Procedure,1,1,0,In\n",
     GateAt("Procedure", "2147483647"),
     {{"Procedure", {"A", "A"}}},
     false,
     {}},
    {"K9OnDiagnosis",
     "R,NextDataItemInList,Diagnosis,1,1,0,In\n",
     GateAt("Diagnosis", "1"),
     {{"Diagnosis", {"Q", "Q", "B"}}},
     true,
     {}},
    {"K9GateNamesAnotherField",
     "R,NextDataItemInList,Procedure,1,1,0,In\n",
     GateAt("Diagnosis", "0"),
     {{"Procedure", {"Q", "A"}}, {"Diagnosis", {"Q", "A"}}},
     false,
     {}},
    {"K9GateIsCaseSensitive",
     "R,NextDataItemInList,Procedure,1,1,0,In\n",
     GateAt("procedure", "0"),
     {{"Procedure", {"Q", "A"}}},
     false,
     {}},
    {"K9GateAbsent",
     "R,NextDataItemInList,Procedure,1,1,0,In\n",
     {{"GateTriggerPos", "0"}},
     {{"Procedure", {"Q", "A"}}},
     false,
     {}},
    {"K9UncataloguedField",
     "R,NextDataItemInList,Unknown,1,1,0,In\n",
     GateAt("Unknown", "0"),
     {{"Unknown", {"Q", "A"}}},
     false,
     {}},
    {"K9ListAbsent",
     "R,NextDataItemInList,Procedure,1,1,0,In\n",
     GateAt("Procedure", "0"),
     {},
     false,
     {}},
};

class ConditionKindTest : public ::testing::TestWithParam<ConditionCase> {};

TEST_P(ConditionKindTest, EvaluatesAsSpecified) {
    const ConditionCase& c = GetParam();
    auto data = StoreWithRules(c.ruleRows);
    ASSERT_TRUE(data->loaded());
    const Rule* rule = data->rule("R");
    ASSERT_NE(rule, nullptr);
    ASSERT_EQ(rule->conditions.size(), 1u);
    CodeToGroupLookup lookup;
    ASSERT_TRUE(lookup.Init(data->store()));

    EpisodeRecord episode = MakeEpisode(c.values, c.lists);
    EXPECT_EQ(lookup.Evaluate(episode, rule), c.holds);

    std::vector<ValidationError> expected;
    for (const Expected& e : c.errors) {
        expected.push_back(ValidationError::FromMessage(e.field, e.message));
    }
    EXPECT_THAT(episode.errors, ElementsAreArray(expected));
    // Evaluation reads the fields and changes none of them.
    EXPECT_EQ(episode.values, c.values);
    EXPECT_EQ(episode.lists, c.lists);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ConditionKindTest, ::testing::ValuesIn(kConditionCases),
                         [](const auto& info) { return info.param.name; });

// The trigger position of kinds 7 and 9, converted as a decimal number. On
// [P, Q, YB] with Q and YB in the list: kind 9 holds for index 0 or 1, kind 7
// (which needs a supplementary code right after the trigger) for index 1.
struct TriggerPositionCase {
    std::string name;
    const char* position;  // null: the field is absent
    bool nextHolds;
    bool relHolds;
};

const std::vector<TriggerPositionCase> kTriggerPositionCases = {
    {"Plain", "1", true, true},
    {"Zero", "0", true, false},
    {"LeadingWhiteSpace", " \t\n\v\f\r1", true, true},
    {"PlusSign", "+1", true, true},
    {"TrailingCharactersIgnored", "1abc", true, true},
    {"LeadingZeros", "0001", true, true},
    {"WhiteSpaceSignAndTail", "  +1 2", true, true},
    {"MinusZero", "-0", true, false},
    {"Int32Max", "2147483647", false, false},
    {"Int32Min", "-2147483648", false, false},
    {"Absent", nullptr, false, false},
    {"Empty", "", false, false},
    {"OnlyWhiteSpace", "   ", false, false},
    {"NoDigits", "abc", false, false},
    {"SignOnly", "-", false, false},
    {"SpaceAfterSign", "+ 1", false, false},
    {"DoubleSign", "+-1", false, false},
    {"DigitsAfterLetters", "x1", false, false},
    {"AboveInt32", "2147483648", false, false},
    {"BelowInt32", "-2147483649", false, false},
    {"FarAboveInt32", "99999999999999999999999", false, false},
};

class TriggerPositionTest : public ::testing::TestWithParam<TriggerPositionCase> {};

TEST_P(TriggerPositionTest, ConvertsLeadingDecimalNumber) {
    const TriggerPositionCase& c = GetParam();
    auto data = StoreWithRules(
        "Next,NextDataItemInList,Procedure,1,1,0,Rel\n"
        "Rel,RelDataItemInList,Procedure,1,1,0,Rel\n");
    ASSERT_TRUE(data->loaded());
    CodeToGroupLookup lookup;
    ASSERT_TRUE(lookup.Init(data->store()));

    FieldValues values = {{"GateTriggerField", "Procedure"}};
    if (c.position != nullptr) {
        values["GateTriggerPos"] = c.position;
    }
    EpisodeRecord episode = MakeEpisode(values, {{"Procedure", {"P", "Q", "YB"}}});
    EXPECT_EQ(lookup.Evaluate(episode, data->rule("Next")), c.nextHolds);
    EXPECT_EQ(lookup.Evaluate(episode, data->rule("Rel")), c.relHolds);
    EXPECT_THAT(episode.errors, IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Positions, TriggerPositionTest, ::testing::ValuesIn(kTriggerPositionCases),
                         [](const auto& info) { return info.param.name; });

TEST(TriggerPosition, ConvertedIndexSelectsTheItem) {
    auto data = StoreWithRules("Next,NextDataItemInList,Procedure,1,1,0,In\n");
    ASSERT_TRUE(data->loaded());
    CodeToGroupLookup lookup;
    ASSERT_TRUE(lookup.Init(data->store()));
    EpisodeRecord episode =
        MakeEpisode({{"GateTriggerField", "Procedure"}}, {{"Procedure", {"Q", "Q", "Q", "A"}}});
    std::vector<bool> results;
    for (const char* position : {"-1", "0", "1", "2", "3", "4"}) {
        episode.values["GateTriggerPos"] = position;
        results.push_back(lookup.Evaluate(episode, data->rule("Next")));
    }
    EXPECT_THAT(results, ElementsAre(false, false, false, true, false, false));
}

// Positions and thresholds anywhere in their ranges: the range is exactly the
// positions p of the list with first <= p <= last, checked against a direct
// walk over every position, and no kind reads outside the list.
TEST(ConditionRanges, AnyPositionsAndThresholds) {
    const std::vector<int64_t> positions = {INT32_MIN, -1, 0, 1, 2, 3, 4, 5, INT32_MAX};
    const std::vector<int64_t> thresholds = {INT16_MIN, -1, 0, 1, 2, 3, 5, INT16_MAX};
    const std::vector<std::string> kinds = {
        "DataItemInList",    "NestedDataItemInList", "NestedDGVPInList",  "SumListValues",
        "SumDistinctValues", "RelDataItemInList",    "AllDataItemInList", "NextDataItemInList"};
    auto nameOf = [](const std::string& kind, int64_t first, int64_t last, int64_t threshold) {
        return kind + "/" + std::to_string(first) + "/" + std::to_string(last) + "/" +
               std::to_string(threshold);
    };
    std::string ruleDefs;
    for (const std::string& kind : kinds) {
        const std::string list = kind.find("Sum") == 0 ? "Weights" : "Nest";
        for (int64_t first : positions) {
            for (int64_t last : positions) {
                for (int64_t threshold : thresholds) {
                    ruleDefs += nameOf(kind, first, last, threshold) + "," + kind + ",Procedure," +
                                std::to_string(first) + "," + std::to_string(last) + "," +
                                std::to_string(threshold) + "," + list + "\n";
                }
            }
        }
    }
    auto data = StoreWithRules(ruleDefs);
    ASSERT_TRUE(data->loaded());
    CodeToGroupLookup lookup;
    ASSERT_TRUE(lookup.Init(data->store()));

    // Positions 1 to 4; only M1 (position 2) is in "Nest" with level 1, the
    // weights are 2 and 3 at positions 3 and 4.
    const std::vector<std::string> procedures = {"Q", "M1", "W1", "W2"};
    EpisodeRecord episode =
        MakeEpisode({{"DGVP", "M1"}, {"GateTriggerField", "Procedure"}, {"GateTriggerPos", "0"}},
                    {{"Procedure", procedures}});
    for (int64_t first : positions) {
        for (int64_t last : positions) {
            bool inRange[4];
            int64_t sum = 0;
            for (int64_t p = 1; p <= 4; ++p) {
                inRange[p - 1] = first <= p && p <= last;
            }
            sum = (inRange[2] ? 2 : 0) + (inRange[3] ? 3 : 0);
            for (int64_t threshold : thresholds) {
                SCOPED_TRACE(nameOf("", first, last, threshold));
                for (const std::string& kind : kinds) {
                    const Rule* rule = data->rule(nameOf(kind, first, last, threshold));
                    ASSERT_NE(rule, nullptr);
                    const bool holds = lookup.Evaluate(episode, rule);
                    if (kind == "DataItemInList") {
                        EXPECT_EQ(holds, inRange[1]);
                    } else if (kind == "SumListValues" || kind == "SumDistinctValues") {
                        EXPECT_EQ(holds, sum >= threshold) << kind;
                    }
                }
            }
        }
    }
    EXPECT_THAT(episode.errors, IsEmpty());
    EXPECT_EQ(episode.lists.at("Procedure"), procedures);
}

constexpr const char* kTwoSingleFieldRule =
    "R,DataItemInList,MAINSPEF,1,1,0,In\n"
    "R,DataItemInList,TRETSPEF,1,1,0,In\n";

TEST(RuleEvaluation, AllConditionsMustHold) {
    auto data = StoreWithRules(kTwoSingleFieldRule);
    ASSERT_TRUE(data->loaded());
    CodeToGroupLookup lookup;
    ASSERT_TRUE(lookup.Init(data->store()));
    EpisodeRecord both = MakeEpisode({{"MAINSPEF", "A"}, {"TRETSPEF", "B"}});
    EpisodeRecord second = MakeEpisode({{"MAINSPEF", "A"}, {"TRETSPEF", "Q"}});
    EXPECT_TRUE(lookup.Evaluate(both, data->rule("R")));
    EXPECT_FALSE(lookup.Evaluate(second, data->rule("R")));
}

TEST(RuleEvaluation, StopsAtTheFirstFalseCondition) {
    auto data = StoreWithRules(kTwoSingleFieldRule);
    ASSERT_TRUE(data->loaded());
    CodeToGroupLookup lookup;
    ASSERT_TRUE(lookup.Init(data->store()));

    // MAINSPEF fails, so the absent TRETSPEF is never looked at.
    EpisodeRecord failsFirst = MakeEpisode({{"MAINSPEF", "Q"}});
    EXPECT_FALSE(lookup.Evaluate(failsFirst, data->rule("R")));
    EXPECT_THAT(failsFirst.errors, IsEmpty());

    // Both absent: only the first condition is evaluated and reports.
    EpisodeRecord neither = MakeEpisode({});
    EXPECT_FALSE(lookup.Evaluate(neither, data->rule("R")));
    EXPECT_THAT(neither.errors, ElementsAre(ValidationError::FromMessage(
                                    "MAINSPEF", "Episode does not contain field: MAINSPEF")));
}

TEST(RuleEvaluation, ErrorIsAppendedAtEveryEvaluation) {
    auto data = StoreWithRules(kTwoSingleFieldRule);
    ASSERT_TRUE(data->loaded());
    CodeToGroupLookup lookup;
    ASSERT_TRUE(lookup.Init(data->store()));
    EpisodeRecord episode = MakeEpisode({{"MAINSPEF", "A"}});
    EXPECT_FALSE(lookup.Evaluate(episode, data->rule("R")));
    EXPECT_FALSE(lookup.Evaluate(episode, data->rule("R")));
    const ValidationError error =
        ValidationError::FromMessage("TRETSPEF", "Episode does not contain field: TRETSPEF");
    EXPECT_THAT(episode.errors, ElementsAre(error, error));
    EXPECT_EQ(episode.errors[0].code, 1);
    EXPECT_EQ(episode.errors[0].section, 0);
    EXPECT_EQ(episode.errors[0].index, "");
}

TEST(RuleEvaluation, DgvpErrorIsAppendedAtEveryEvaluation) {
    auto data = StoreWithRules(
        "Flat,DGVPInList,Procedure,1,1,0,In\n"
        "Nested,NestedDGVPInList,Diagnosis,1,99,2,Nest\n");
    ASSERT_TRUE(data->loaded());
    CodeToGroupLookup lookup;
    ASSERT_TRUE(lookup.Init(data->store()));
    EpisodeRecord episode = MakeEpisode({}, {{"Procedure", {"M1"}}});
    EXPECT_FALSE(lookup.Evaluate(episode, data->rule("Flat")));
    EXPECT_FALSE(lookup.Evaluate(episode, data->rule("Nested")));
    EXPECT_FALSE(lookup.Evaluate(episode, data->rule("Flat")));
    EXPECT_FALSE(lookup.Evaluate(episode, data->rule("Nested")));
    const ValidationError flat =
        ValidationError::FromMessage("Procedure", "Episode does not contain field DGVP Procedure");
    const ValidationError nested =
        ValidationError::FromMessage("Diagnosis", "Episode does not contain field DGVP Diagnosis");
    EXPECT_THAT(episode.errors, ElementsAre(flat, nested, flat, nested));
}

TEST(RuleEvaluation, NoRuleDoesNotHoldAndRuleWithoutConditionsHolds) {
    auto data = StoreWithRules("");
    ASSERT_TRUE(data->loaded());
    CodeToGroupLookup lookup;
    ASSERT_TRUE(lookup.Init(data->store()));
    EpisodeRecord episode;
    EXPECT_FALSE(lookup.Evaluate(episode, nullptr));
    const Rule empty;
    EXPECT_TRUE(lookup.Evaluate(episode, &empty));
}

TEST(RuleEvaluation, LaterRowsOfARuleAreLaterConditions) {
    // R's rows are split by a row of another rule; the second one fails.
    auto data = StoreWithRules(
        "R,True,,,,,\n"
        "S,True,,,,,\n"
        "R,DataItemInList,Procedure,1,9,0,In\n");
    ASSERT_TRUE(data->loaded());
    CodeToGroupLookup lookup;
    ASSERT_TRUE(lookup.Init(data->store()));
    EpisodeRecord episode = MakeEpisode({}, {{"Procedure", {"Q"}}});
    EXPECT_FALSE(lookup.Evaluate(episode, data->rule("R")));
    EXPECT_TRUE(lookup.Evaluate(episode, data->rule("S")));
}

// Initialisation needs both supplementary lists; without them the evaluator
// holds nothing and no rule holds, not even one that needs no list.
struct InitCase {
    std::string name;
    std::string lists;
    bool initialises;
};

class LookupInitTest : public ::testing::TestWithParam<InitCase> {};

TEST_P(LookupInitTest, NeedsApproachAndSite) {
    const InitCase& c = GetParam();
    auto data = StoreWithRules("R,True,,,,,\n", c.lists);
    ASSERT_TRUE(data->loaded());
    CodeToGroupLookup lookup;
    EXPECT_EQ(lookup.Init(data->store()), c.initialises);
    EpisodeRecord episode;
    EXPECT_EQ(lookup.Evaluate(episode, data->rule("R")), c.initialises);
    EXPECT_THAT(episode.errors, IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Lists, LookupInitTest,
                         ::testing::Values(InitCase{"Both", "Approach,YA,1\nSite,ZA,1\n", true},
                                           InitCase{"ApproachMissing", "Site,ZA,1\n", false},
                                           InitCase{"SiteMissing", "Approach,YA,1\n", false},
                                           InitCase{"NamesAreCaseSensitive",
                                                    "approach,YA,1\nSite,ZA,1\n", false}),
                         [](const auto& info) { return info.param.name; });

TEST(LookupLifecycle, NotInitialisedHoldsNothing) {
    auto data = StoreWithRules("R,True,,,,,\n");
    ASSERT_TRUE(data->loaded());
    CodeToGroupLookup lookup;
    EpisodeRecord episode;
    EXPECT_FALSE(lookup.Evaluate(episode, data->rule("R")));
    ASSERT_TRUE(lookup.Init(data->store()));
    EXPECT_TRUE(lookup.Evaluate(episode, data->rule("R")));
    lookup.Reset();
    EXPECT_FALSE(lookup.Evaluate(episode, data->rule("R")));
}

TEST(LookupLifecycle, FailedInitDropsEarlierLists) {
    auto good = StoreWithRules("R,True,,,,,\n");
    auto bad = StoreWithRules("R,True,,,,,\n", "Approach,YA,1\n");
    ASSERT_TRUE(good->loaded());
    ASSERT_TRUE(bad->loaded());
    CodeToGroupLookup lookup;
    ASSERT_TRUE(lookup.Init(good->store()));
    EXPECT_FALSE(lookup.Init(bad->store()));
    EpisodeRecord episode;
    EXPECT_FALSE(lookup.Evaluate(episode, good->rule("R")));
}

TEST(LookupLifecycle, ReinitialisationUsesTheNewSupplementaryLists) {
    const std::string rule = "R,RelDataItemInList,Procedure,1,1,0,Rel\n";
    auto first = StoreWithRules(rule, "Approach,YA,1\nSite,ZA,1\nRel,YB,1\n");
    auto second = StoreWithRules(rule, "Approach,XX,1\nSite,YB,1\nRel,YB,1\n");
    ASSERT_TRUE(first->loaded());
    ASSERT_TRUE(second->loaded());
    // XX and YB are supplementary codes of the second store only.
    EpisodeRecord episode =
        MakeEpisode(GateAt("Procedure", "0"), {{"Procedure", {"P", "XX", "YB"}}});
    CodeToGroupLookup lookup;
    ASSERT_TRUE(lookup.Init(first->store()));
    EXPECT_FALSE(lookup.Evaluate(episode, first->rule("R")));
    ASSERT_TRUE(lookup.Init(second->store()));
    EXPECT_TRUE(lookup.Evaluate(episode, second->rule("R")));
}

}  // namespace
}  // namespace korvel
