// Service-line derivation over trigger tables loaded through the real loaders.
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/code_to_group_lookup.h"
#include "engine/rules_test_store.h"
#include "engine/service_line_rules.h"

namespace korvel {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using testing::MakeEpisode;
using testing::RulesTestStore;

constexpr const char* kLists = "Approach,YA,0\nSite,ZA,0\nIn,A,1\n";

// Yes always holds, No never does on the episodes below (their procedures
// are not in "In"), Miss reads MAINSPEF, which they lack.
constexpr const char* kRuleDefs =
    "Yes,True,,,,,\n"
    "No,DataItemInList,Procedure,1,9,0,In\n"
    "Miss,DataItemInList,MAINSPEF,1,1,0,In\n";

const ValidationError kMissError =
    ValidationError::FromMessage("MAINSPEF", "Episode does not contain field: MAINSPEF");

std::unique_ptr<RulesTestStore> StoreWithTriggers(const std::string& rows) {
    return std::make_unique<RulesTestStore>(testing::DataFiles{
        "", kLists, kRuleDefs, std::string(testing::kTriggerHeader) + rows, "", ""});
}

// A trigger table row: scope, variant, group key, outcome rule, service
// line, unused, trigger rule, detail.
std::string Row(const std::string& key, const std::string& trigger, const std::string& outcome,
                const std::string& line, const std::string& scope = "APC",
                const std::string& variant = "Default") {
    return scope + "," + variant + "," + key + "," + outcome + "," + line + ",," + trigger +
           ",detail\n";
}

struct DerivationCase {
    std::string name;
    std::string rows;
    std::vector<std::string> supplied;  // "ServiceLine" values of the request
    std::vector<std::string> derived;   // "ServiceLine" afterwards
    bool result;
    size_t errors;
};

void PrintTo(const DerivationCase& c, std::ostream* os) {
    *os << c.name;
}

const std::vector<DerivationCase> kDerivationCases = {
    {"GroupKeysInByteOrder",
     Row("K2", "Yes", "Yes", "S2") + Row("K10", "Yes", "Yes", "S10") +
         Row("K1", "Yes", "Yes", "S1"),
     {},
     {"S1", "S10", "S2"},
     true,
     0},
    {"FirstHoldingOutcomeWins",
     Row("K1", "Yes", "No", "S0") + Row("K1", "Yes", "Yes", "S1") + Row("K1", "Yes", "Yes", "S2"),
     {},
     {"S1"},
     true,
     0},
    {"NextGroupTriedWhenFirstYieldsNothing",
     Row("K1", "Yes", "No", "S1") + Row("K1", "No", "Yes", "S2") + Row("K1", "Yes", "Yes", "S3"),
     {},
     {"S3"},
     true,
     0},
    {"FailedTriggerSkipsItsOutcomes",
     Row("K1", "No", "Miss", "S1") + Row("K1", "Yes", "No", "S2"),
     {},
     {},
     false,
     0},
    {"NoTriggerHolds",
     Row("K1", "No", "Yes", "S1") + Row("K2", "No", "Yes", "S2"),
     {},
     {},
     false,
     0},
    {"EmptyTable", "", {}, {}, false, 0},
    {"SuppliedLinesKeptInFront",
     Row("K1", "Yes", "Yes", "S1"),
     {"P2", "P1"},
     {"P2", "P1", "S1"},
     true,
     0},
    {"SuppliedLinesMakeTheResult", Row("K1", "No", "Yes", "S1"), {"P1"}, {"P1"}, true, 0},
    {"NoDeduplication",
     Row("K1", "Yes", "Yes", "S1") + Row("K2", "Yes", "Yes", "S1"),
     {"S1"},
     {"S1", "S1", "S1"},
     true,
     0},
    {"OneLinePerKey",
     Row("K1", "Yes", "Yes", "S1") + Row("K1", "No", "Yes", "S9") + Row("K1", "Yes", "Yes", "S2"),
     {},
     {"S1"},
     true,
     0},
    {"ErrorAtEachEvaluation",
     Row("K1", "Yes", "Miss", "S1") + Row("K2", "Yes", "Miss", "S2") +
         Row("K2", "Yes", "Yes", "S3"),
     {},
     {"S3"},
     true,
     2},
    {"ErrorInTriggerGoesOn",
     Row("K1", "Miss", "Yes", "S1") + Row("K1", "Yes", "Yes", "S2"),
     {},
     {"S2"},
     true,
     1},
    {"OtherScopesAndVariantsUnread",
     Row("K1", "Yes", "Yes", "N1", "NAC") + Row("K1", "Yes", "Yes", "V1", "APC", "Other") +
         Row("K1", "Yes", "Yes", "C1", "apc") + Row("K2", "Yes", "Yes", "S2"),
     {},
     {"S2"},
     true,
     0},
};

class DerivationTest : public ::testing::TestWithParam<DerivationCase> {};

TEST_P(DerivationTest, AppendsOneLinePerGroupKey) {
    const DerivationCase& c = GetParam();
    // The scope must exist for Init to succeed, even when the case has no
    // rows of its own for it.
    auto data = StoreWithTriggers(c.rows + Row("K0", "No", "Yes", "never"));
    ASSERT_TRUE(data->loaded());
    CodeToGroupLookup lookup;
    ASSERT_TRUE(lookup.Init(data->store()));
    ServiceLineRules rules;
    ASSERT_TRUE(rules.Init(lookup, data->store(), "APC"));

    EpisodeRecord episode = MakeEpisode({}, {{"Procedure", {"Q"}}});
    if (!c.supplied.empty()) {
        episode.lists["ServiceLine"] = c.supplied;
    }
    EXPECT_EQ(rules.Apply(episode), c.result);
    ASSERT_NE(episode.FindList("ServiceLine"), nullptr);
    EXPECT_THAT(*episode.FindList("ServiceLine"), ElementsAreArray(c.derived));
    EXPECT_EQ(episode.errors.size(), c.errors);
    for (const ValidationError& error : episode.errors) {
        EXPECT_EQ(error, kMissError);
    }
}

INSTANTIATE_TEST_SUITE_P(Derivation, DerivationTest, ::testing::ValuesIn(kDerivationCases),
                         [](const auto& info) { return info.param.name; });

TEST(ServiceLineRulesInit, BindsTheNamedScope) {
    auto data =
        StoreWithTriggers(Row("K1", "Yes", "Yes", "A1") + Row("K1", "Yes", "Yes", "N1", "NAC"));
    ASSERT_TRUE(data->loaded());
    CodeToGroupLookup lookup;
    ASSERT_TRUE(lookup.Init(data->store()));
    ServiceLineRules rules;
    ASSERT_TRUE(rules.Init(lookup, data->store(), "NAC"));
    EpisodeRecord episode;
    EXPECT_TRUE(rules.Apply(episode));
    EXPECT_THAT(episode.List("ServiceLine"), ElementsAre("N1"));
}

struct InitCase {
    std::string name;
    std::string rows;
};

class ServiceLineRulesInitFailure : public ::testing::TestWithParam<InitCase> {};

// Without the scope's variant "Default" Init fails and Apply leaves the
// episode as it was, creating nothing.
TEST_P(ServiceLineRulesInitFailure, LeavesTheComponentInert) {
    auto data = StoreWithTriggers(GetParam().rows);
    ASSERT_TRUE(data->loaded());
    CodeToGroupLookup lookup;
    ASSERT_TRUE(lookup.Init(data->store()));
    ServiceLineRules rules;
    EXPECT_FALSE(rules.Init(lookup, data->store(), "APC"));
    EpisodeRecord episode;
    EXPECT_FALSE(rules.Apply(episode));
    EXPECT_THAT(episode.lists, IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Missing, ServiceLineRulesInitFailure,
    ::testing::Values(InitCase{"NoRows", ""},
                      InitCase{"OtherScope", Row("K1", "Yes", "Yes", "S1", "NAC")},
                      InitCase{"ScopeIsCaseSensitive", Row("K1", "Yes", "Yes", "S1", "apc")},
                      InitCase{"OtherVariant", Row("K1", "Yes", "Yes", "S1", "APC", "OPCS")},
                      InitCase{"VariantIsCaseSensitive",
                               Row("K1", "Yes", "Yes", "S1", "APC", "default")}),
    [](const auto& info) { return info.param.name; });

TEST(ServiceLineRulesLifecycle, ResetAndFailedInitMakeItInert) {
    auto good = StoreWithTriggers(Row("K1", "Yes", "Yes", "S1"));
    auto bad = StoreWithTriggers(Row("K1", "Yes", "Yes", "S1", "NAC"));
    ASSERT_TRUE(good->loaded());
    ASSERT_TRUE(bad->loaded());
    CodeToGroupLookup lookup;
    ASSERT_TRUE(lookup.Init(good->store()));
    ServiceLineRules rules;

    EpisodeRecord fresh;
    EXPECT_FALSE(rules.Apply(fresh));  // never initialised
    EXPECT_THAT(fresh.lists, IsEmpty());

    ASSERT_TRUE(rules.Init(lookup, good->store(), "APC"));
    EpisodeRecord episode;
    EXPECT_TRUE(rules.Apply(episode));

    rules.Reset();
    EpisodeRecord afterReset;
    EXPECT_FALSE(rules.Apply(afterReset));
    EXPECT_THAT(afterReset.lists, IsEmpty());

    ASSERT_TRUE(rules.Init(lookup, good->store(), "APC"));
    EXPECT_FALSE(rules.Init(lookup, bad->store(), "APC"));
    EpisodeRecord afterFailure;
    EXPECT_FALSE(rules.Apply(afterFailure));
    EXPECT_THAT(afterFailure.lists, IsEmpty());
}

}  // namespace
}  // namespace korvel
