// The ranking components: the dominant procedure and the dominant service
// line of an episode and of a spell, over lists loaded through the loaders.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/episode_dominance.h"
#include "engine/procedure_hierarchy.h"
#include "engine/rules_test_store.h"
#include "engine/spell_dominance.h"

namespace korvel {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::MakeEpisode;
using testing::RulesTestStore;

// Ranks: an empty value column reads as -1; MAX is INT32_MAX.
constexpr const char* kLists =
    "ProcHier,A,5\nProcHier,B,9\nProcHier,C,9\nProcHier,D,7\nProcHier,Z0,0\n"
    "ProcHier,M,\nProcHier,N,-5\nProcHier,MAX,2147483647\n"
    "PS_dom,X,3\nPS_dom,Y,7\nPS_dom,Z,7\nPS_dom,Zero,0\nPS_dom,M,\nPS_dom,N,-4\n"
    "PS_dom_sp,X,4\nPS_dom_sp,Y,4\nPS_dom_sp,Z,1\nPS_dom_sp,W,6\nPS_dom_sp,M,\n";

std::unique_ptr<RulesTestStore> Store(const std::string& lists = kLists) {
    return std::make_unique<RulesTestStore>(
        testing::DataFiles{"", lists, "", std::string(testing::kTriggerHeader), "", ""});
}

struct HierarchyCase {
    std::string name;
    std::optional<std::vector<std::string>> procedures;  // none: field absent
    std::optional<std::string> supplied;                 // "DGVP" of the request
    std::string dgvp;
};

void PrintTo(const HierarchyCase& c, std::ostream* os) {
    *os << c.name;
}

const std::vector<HierarchyCase> kHierarchyCases = {
    {"HighestRankWinsTiesToTheFirst", std::vector<std::string>{"A", "B", "C"}, std::nullopt, "B"},
    {"LaterHigherRankReplaces", std::vector<std::string>{"A", "D"}, std::nullopt, "D"},
    {"RankZeroWinsAlone", std::vector<std::string>{"Q", "Z0"}, std::nullopt, "Z0"},
    {"LargestRank", std::vector<std::string>{"B", "MAX"}, std::nullopt, "MAX"},
    {"UnrankedCodesLeaveEmpty", std::vector<std::string>{"Q", "R"}, std::nullopt, ""},
    {"UnrankedCodesKeepSupplied", std::vector<std::string>{"Q"}, "K", "K"},
    {"MissingRankNeverWins", std::vector<std::string>{"M", "N"}, "K", "K"},
    {"MissingRankLosesToZero", std::vector<std::string>{"M", "Z0"}, "K", "Z0"},
    {"WinnerReplacesSupplied", std::vector<std::string>{"Q", "A"}, "K", "A"},
    {"CodesMatchExactly", std::vector<std::string>{"a", "A ", "b"}, std::nullopt, ""},
    {"EmptyList", std::vector<std::string>{}, std::nullopt, ""},
    {"NoProcedureField", std::nullopt, std::nullopt, ""},
    {"NoProcedureFieldKeepsSupplied", std::nullopt, "K", "K"},
};

class ProcedureHierarchyTest : public ::testing::TestWithParam<HierarchyCase> {};

TEST_P(ProcedureHierarchyTest, PicksTheDominantProcedure) {
    const HierarchyCase& c = GetParam();
    auto data = Store();
    ASSERT_TRUE(data->loaded());
    ProcedureHierarchy hierarchy;
    ASSERT_TRUE(hierarchy.Init(data->store()));

    EpisodeRecord episode;
    if (c.procedures) {
        episode.lists["Procedure"] = *c.procedures;
    }
    if (c.supplied) {
        episode.values["DGVP"] = *c.supplied;
    }
    EXPECT_TRUE(hierarchy.Apply(episode));
    ASSERT_NE(episode.FindValue("DGVP"), nullptr);
    EXPECT_EQ(*episode.FindValue("DGVP"), c.dgvp);
    ASSERT_NE(episode.FindList("Procedure"), nullptr);
    EXPECT_EQ(*episode.FindList("Procedure"), c.procedures.value_or(std::vector<std::string>{}));
}

INSTANTIATE_TEST_SUITE_P(Hierarchy, ProcedureHierarchyTest, ::testing::ValuesIn(kHierarchyCases),
                         [](const auto& info) { return info.param.name; });

struct EpisodeDominanceCase {
    std::string name;
    std::optional<std::vector<std::string>> serviceLines;
    std::optional<std::string> supplied;  // "DominantServiceLine" of the request
    std::optional<std::string> dominant;  // none: the field stays absent
    bool result;
};

void PrintTo(const EpisodeDominanceCase& c, std::ostream* os) {
    *os << c.name;
}

const std::vector<EpisodeDominanceCase> kEpisodeDominanceCases = {
    {"HighestRankWinsTiesToTheFirst", std::vector<std::string>{"X", "Y", "Z"}, std::nullopt, "Y",
     true},
    {"RankZeroWinsAlone", std::vector<std::string>{"Q", "Zero"}, std::nullopt, "Zero", true},
    {"UnrankedLinesWriteNothing", std::vector<std::string>{"Q", "R"}, std::nullopt, std::nullopt,
     false},
    {"MissingAndNegativeRanksNeverWin", std::vector<std::string>{"M", "N"}, std::nullopt,
     std::nullopt, false},
    {"NothingWinsKeepsSupplied", std::vector<std::string>{"Q"}, "K", "K", false},
    {"WinnerReplacesSupplied", std::vector<std::string>{"Q", "X"}, "K", "X", true},
    {"LinesMatchExactly", std::vector<std::string>{"x", "Y "}, std::nullopt, std::nullopt, false},
    {"EmptyList", std::vector<std::string>{}, std::nullopt, std::nullopt, false},
    {"NoServiceLineField", std::nullopt, std::nullopt, std::nullopt, false},
    {"NoServiceLineFieldKeepsSupplied", std::nullopt, "K", "K", false},
};

class EpisodeDominanceTest : public ::testing::TestWithParam<EpisodeDominanceCase> {};

TEST_P(EpisodeDominanceTest, PicksTheDominantServiceLine) {
    const EpisodeDominanceCase& c = GetParam();
    auto data = Store();
    ASSERT_TRUE(data->loaded());
    EpisodeDominance dominance;
    ASSERT_TRUE(dominance.Init(data->store()));

    EpisodeRecord episode;
    if (c.serviceLines) {
        episode.lists["ServiceLine"] = *c.serviceLines;
    }
    if (c.supplied) {
        episode.values["DominantServiceLine"] = *c.supplied;
    }
    EXPECT_EQ(dominance.Apply(episode), c.result);
    const std::string* dominant = episode.FindValue("DominantServiceLine");
    EXPECT_EQ(dominant != nullptr, c.dominant.has_value());
    if (dominant != nullptr && c.dominant) {
        EXPECT_EQ(*dominant, *c.dominant);
    }
    EXPECT_EQ(episode.FindList("ServiceLine") != nullptr, c.serviceLines.has_value());
}

INSTANTIATE_TEST_SUITE_P(EpisodeDominance, EpisodeDominanceTest,
                         ::testing::ValuesIn(kEpisodeDominanceCases),
                         [](const auto& info) { return info.param.name; });

struct SpellDominanceCase {
    std::string name;
    // Per episode its "ServiceLine" list; none: the episode has no list.
    std::vector<std::optional<std::vector<std::string>>> episodes;
    std::optional<std::string> supplied;
    std::optional<std::string> dominant;
    bool result;
};

void PrintTo(const SpellDominanceCase& c, std::ostream* os) {
    *os << c.name;
}

using Lines = std::optional<std::vector<std::string>>;
Lines Of(std::vector<std::string> lines) {
    return lines;
}

const std::vector<SpellDominanceCase> kSpellDominanceCases = {
    {"TieGoesToTheEarlierEpisode", {Of({"X"}), Of({"Y"})}, std::nullopt, "X", true},
    {"LaterEpisodeWithHigherRank", {Of({"X"}), Of({"Z", "W", "Y"})}, std::nullopt, "W", true},
    {"EpisodesWithoutListsPassedOver",
     {std::nullopt, Of({"Z"}), std::nullopt},
     std::nullopt,
     "Z",
     true},
    {"OwnListIndependentOfEpisodeList", {Of({"Y", "W"})}, std::nullopt, "W", true},
    {"NothingRankedKeepsSupplied", {Of({"Q", "M"}), Of({})}, "K", "K", false},
    {"NothingRankedCreatesNothing", {Of({"Q"})}, std::nullopt, std::nullopt, false},
    {"NoEpisodes", {}, std::nullopt, std::nullopt, false},
};

class SpellDominanceTest : public ::testing::TestWithParam<SpellDominanceCase> {};

TEST_P(SpellDominanceTest, PicksTheDominantServiceLineOfTheSpell) {
    const SpellDominanceCase& c = GetParam();
    auto data = Store();
    ASSERT_TRUE(data->loaded());
    SpellDominance dominance;
    ASSERT_TRUE(dominance.Init(data->store()));

    SpellRecord spell;
    for (const Lines& lines : c.episodes) {
        EpisodeRecord& episode = spell.episodes.emplace_back();
        if (lines) {
            episode.lists["ServiceLine"] = *lines;
        }
    }
    if (c.supplied) {
        spell.values["DominantServiceLine"] = *c.supplied;
    }
    EXPECT_EQ(dominance.Apply(spell), c.result);
    const std::string* dominant = spell.FindValue("DominantServiceLine");
    EXPECT_EQ(dominant != nullptr, c.dominant.has_value());
    if (dominant != nullptr && c.dominant) {
        EXPECT_EQ(*dominant, *c.dominant);
    }
    for (const EpisodeRecord& episode : spell.episodes) {
        EXPECT_THAT(episode.values, IsEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(SpellDominance, SpellDominanceTest,
                         ::testing::ValuesIn(kSpellDominanceCases),
                         [](const auto& info) { return info.param.name; });

TEST(SpellDominance, FailedEpisodesTakePartAndTheSpellsOwnRecordIsWritten) {
    auto data = Store();
    ASSERT_TRUE(data->loaded());
    SpellDominance dominance;
    ASSERT_TRUE(dominance.Init(data->store()));
    SpellRecord spell;
    spell.episodes.resize(2);
    spell.episodes[0].lists["ServiceLine"] = {"Z"};
    spell.episodes[1].lists["ServiceLine"] = {"W"};
    spell.episodes[1].AddError(ValidationError::FromValue("SEX", "7", 3, 0));
    spell.outputRecord = &spell.episodes[0];
    EXPECT_TRUE(dominance.Apply(spell));
    EXPECT_EQ(spell.Value("DominantServiceLine"), "W");
    EXPECT_EQ(spell.episodes[0].FindValue("DominantServiceLine"), nullptr);
}

// Each component needs its own list; without it, and before Init or after
// Reset, it touches nothing.
TEST(RankingLifecycle, MissingListFailsInitAndLeavesComponentsInert) {
    auto data = Store("Other,A,1\n");
    ASSERT_TRUE(data->loaded());
    ProcedureHierarchy hierarchy;
    EpisodeDominance episodeDominance;
    SpellDominance spellDominance;
    EXPECT_FALSE(hierarchy.Init(data->store()));
    EXPECT_FALSE(episodeDominance.Init(data->store()));
    EXPECT_FALSE(spellDominance.Init(data->store()));

    EpisodeRecord episode = MakeEpisode({}, {{"ServiceLine", {"X"}}});
    EXPECT_FALSE(hierarchy.Apply(episode));
    EXPECT_FALSE(episodeDominance.Apply(episode));
    EXPECT_THAT(episode.values, IsEmpty());
    EXPECT_EQ(episode.FindList("Procedure"), nullptr);

    SpellRecord spell;
    spell.episodes.push_back(episode);
    EXPECT_FALSE(spellDominance.Apply(spell));
    EXPECT_THAT(spell.values, IsEmpty());
}

TEST(RankingLifecycle, ResetAndFailedInitDropTheList) {
    auto good = Store();
    auto bad = Store("Other,A,1\n");
    ASSERT_TRUE(good->loaded());
    ASSERT_TRUE(bad->loaded());
    ProcedureHierarchy hierarchy;
    EpisodeDominance episodeDominance;
    SpellDominance spellDominance;

    ASSERT_TRUE(hierarchy.Init(good->store()));
    ASSERT_TRUE(episodeDominance.Init(good->store()));
    ASSERT_TRUE(spellDominance.Init(good->store()));
    hierarchy.Reset();
    episodeDominance.Reset();
    spellDominance.Reset();
    EpisodeRecord episode = MakeEpisode({}, {{"Procedure", {"A"}}, {"ServiceLine", {"X"}}});
    EXPECT_FALSE(hierarchy.Apply(episode));
    EXPECT_FALSE(episodeDominance.Apply(episode));
    EXPECT_THAT(episode.values, IsEmpty());

    ASSERT_TRUE(hierarchy.Init(good->store()));
    ASSERT_TRUE(episodeDominance.Init(good->store()));
    ASSERT_TRUE(spellDominance.Init(good->store()));
    EXPECT_FALSE(hierarchy.Init(bad->store()));
    EXPECT_FALSE(episodeDominance.Init(bad->store()));
    EXPECT_FALSE(spellDominance.Init(bad->store()));
    EXPECT_FALSE(hierarchy.Apply(episode));
    EXPECT_FALSE(episodeDominance.Apply(episode));
    EXPECT_THAT(episode.values, IsEmpty());
    SpellRecord spell;
    spell.episodes.push_back(episode);
    EXPECT_FALSE(spellDominance.Apply(spell));
    EXPECT_THAT(spell.values, IsEmpty());
}

}  // namespace
}  // namespace korvel
