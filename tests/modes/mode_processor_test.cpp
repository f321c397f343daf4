// The two mode processors over a store loaded directly: their constant
// answers, the field lists their Init builds, and the shape of Process.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "modes/apc_processor.h"
#include "modes/grouping_test_data.h"
#include "modes/nac_processor.h"
#include "refdata/reference_data.h"
#include "support/data_dir_builder.h"

namespace korvel {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A store loaded from the grouping test data, optionally changed first.
class LoadedStore {
  public:
    explicit LoadedStore(const testing::DataFiles& files) : dir_(files) {
        store_.SetDataFileKey(testing::kTestKey);
        loaded_ = store_.LoadAll(dir_.path());
    }
    const ReferenceData& store() const { return store_; }
    bool loaded() const { return loaded_; }

  private:
    testing::DataDir dir_;
    ReferenceData store_;
    bool loaded_ = false;
};

void ExpectApcLists(const ApcProcessor& apc) {
    EXPECT_THAT(apc.InputEpisodeFields(),
                ElementsAre("PROCODET", "Age", "SEX", "CLASSPAT", "ADMIMETH", "MAINSPEF",
                            "TRETSPEF", "Diagnosis", "Procedure"));
    EXPECT_THAT(apc.OutputEpisodeFields(),
                ElementsAre("DominantNpoc", "DominantServiceLine", "ServiceLine"));
    EXPECT_THAT(apc.OutputSpellFields(), ElementsAre("DominantNpoc", "DominantServiceLine"));
    EXPECT_THAT(apc.InputSpellFields(), IsEmpty());
}

void ExpectNacLists(const NacProcessor& nac) {
    EXPECT_THAT(nac.InputEpisodeFields(),
                ElementsAre("PROCODET", "Age", "SEX", "ATTENDED", "REFSOURC", "MAINSPEF",
                            "TRETSPEF", "Diagnosis", "Procedure"));
    EXPECT_THAT(nac.OutputEpisodeFields(), ElementsAre("DominantNpoc", "DominantServiceLine"));
    EXPECT_THAT(nac.OutputSpellFields(), IsEmpty());
    EXPECT_THAT(nac.InputSpellFields(), IsEmpty());
}

void ExpectConstants(const ApcProcessor& apc, const NacProcessor& nac) {
    EXPECT_STREQ(apc.Name(), "APC");
    EXPECT_STREQ(apc.Description(), "Admitted Patient Care (APC)");
    EXPECT_EQ(apc.MaxEpisodes(), 87);
    EXPECT_FALSE(apc.HideSpellOutput());
    EXPECT_STREQ(nac.Name(), "NAC");
    EXPECT_STREQ(nac.Description(), "Non-Admitted Consultations (NAC)");
    EXPECT_EQ(nac.MaxEpisodes(), 1);
    EXPECT_TRUE(nac.HideSpellOutput());
}

TEST(ModeProcessorTest, ConstantsAndListsBeforeAndAfterInit) {
    ApcProcessor apc;
    NacProcessor nac;
    ExpectConstants(apc, nac);
    for (const FieldNames* list :
         {&apc.InputEpisodeFields(), &apc.OutputEpisodeFields(), &apc.OutputSpellFields(),
          &apc.InputSpellFields(), &nac.InputEpisodeFields(), &nac.OutputEpisodeFields(),
          &nac.OutputSpellFields(), &nac.InputSpellFields()}) {
        EXPECT_THAT(*list, IsEmpty());
    }

    LoadedStore loaded(testing::GroupingTestData());
    ASSERT_TRUE(loaded.loaded());
    // Each list holds every name once, however often Init runs.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(apc.Init(loaded.store()));
        ASSERT_TRUE(nac.Init(loaded.store()));
        ExpectConstants(apc, nac);
        ExpectApcLists(apc);
        ExpectNacLists(nac);
    }
}

TEST(ModeProcessorTest, InitFailsOnEachMissingRequirement) {
    struct Case {
        const char* name;
        testing::DataFiles files;
        bool apc;
        bool nac;
    };
    auto without = [](const char* list) {
        testing::DataFiles files = testing::GroupingTestData();
        files.lists = testing::ListsWithout(list);
        return files;
    };
    auto withoutScope = [](const char* scope) {
        testing::DataFiles files = testing::GroupingTestData();
        files.triggerAndRulesToHrg = testing::TriggersWithout(scope);
        return files;
    };
    auto withoutValidationLists = [] {
        testing::DataFiles files = testing::GroupingTestData();
        files.validationLists = "";
        return files;
    };
    const std::vector<Case> cases = {
        {"Approach", without("Approach"), false, false},
        {"Site", without("Site"), false, false},
        {"ProcHier", without("ProcHier"), false, false},
        {"PS_dom", without("PS_dom"), false, false},
        {"PS_dom_sp", without("PS_dom_sp"), false, true},
        {"APC scope", withoutScope("APC"), false, true},
        {"NAC scope", withoutScope("NAC"), true, false},
        {"validation lists", withoutValidationLists(), true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoadedStore loaded(c.files);
        ASSERT_TRUE(loaded.loaded());
        ApcProcessor apc;
        NacProcessor nac;
        EXPECT_EQ(apc.Init(loaded.store()), c.apc);
        EXPECT_EQ(nac.Init(loaded.store()), c.nac);
        // A first Init that failed publishes no fields.
        EXPECT_EQ(apc.OutputEpisodeFields().empty(), !c.apc);
        EXPECT_EQ(nac.OutputEpisodeFields().empty(), !c.nac);
    }
}

TEST(ModeProcessorTest, FailedInitKeepsTheListsOfTheLastSuccessfulOne) {
    LoadedStore good(testing::GroupingTestData());
    testing::DataFiles files = testing::GroupingTestData();
    files.lists = testing::ListsWithout("PS_dom");
    LoadedStore bad(files);
    ASSERT_TRUE(good.loaded());
    ASSERT_TRUE(bad.loaded());
    ApcProcessor apc;
    NacProcessor nac;
    ASSERT_TRUE(apc.Init(good.store()));
    ASSERT_TRUE(nac.Init(good.store()));
    EXPECT_FALSE(apc.Init(bad.store()));
    EXPECT_FALSE(nac.Init(bad.store()));
    ExpectApcLists(apc);
    ExpectNacLists(nac);
}

EpisodeRecord ValidApcEpisode(const std::string& id) {
    EpisodeRecord episode;
    episode.values = {{"Id", id},          {"ADMIMETH", "11"},  {"Age", "25"},
                      {"SEX", "1"},        {"MAINSPEF", "300"}, {"CLASSPAT", "1"},
                      {"TRETSPEF", "300"}, {"PROCODET", "RXX"}};
    episode.lists = {{"Diagnosis", {"J18"}}};
    return episode;
}

// The maximum is only published: every episode of a long spell is grouped,
// and nothing counts them.
TEST(ModeProcessorTest, ApcProcessesEveryEpisodeOfALongSpell) {
    LoadedStore loaded(testing::GroupingTestData());
    ASSERT_TRUE(loaded.loaded());
    ApcProcessor apc;
    ASSERT_TRUE(apc.Init(loaded.store()));

    SpellRecord spell;
    spell.values["Id"] = "S1";
    for (int e = 0; e < 100; ++e) {
        spell.episodes.push_back(ValidApcEpisode("E" + std::to_string(e)));
    }
    ASSERT_TRUE(apc.Process(spell));
    EXPECT_TRUE(spell.success);
    EXPECT_THAT(spell.errors, IsEmpty());
    EXPECT_EQ(spell.outputRecord, &spell);
    EXPECT_EQ(spell.values.at("DominantServiceLine"), "OC2");
    for (const EpisodeRecord& episode : spell.episodes) {
        EXPECT_TRUE(episode.success);
        EXPECT_THAT(episode.errors, IsEmpty());
        EXPECT_THAT(episode.lists.at("ServiceLine"), ElementsAre("OC2"));
    }
}

TEST(ModeProcessorTest, NacWithoutEpisodesChangesNothing) {
    LoadedStore loaded(testing::GroupingTestData());
    ASSERT_TRUE(loaded.loaded());
    NacProcessor nac;
    ASSERT_TRUE(nac.Init(loaded.store()));
    SpellRecord spell;
    EXPECT_FALSE(nac.Process(spell));
    EXPECT_EQ(spell.outputRecord, &spell);
    EXPECT_THAT(spell.values, IsEmpty());
    EXPECT_THAT(spell.errors, IsEmpty());
    EXPECT_FALSE(spell.success);
}

TEST(ModeProcessorTest, NacReportsItsFirstEpisodeAndLeavesTheRest) {
    LoadedStore loaded(testing::GroupingTestData());
    ASSERT_TRUE(loaded.loaded());
    NacProcessor nac;
    ASSERT_TRUE(nac.Init(loaded.store()));
    SpellRecord spell;
    EpisodeRecord first;
    first.values = {{"Age", "70"},       {"ATTENDED", "5"},  {"SEX", "2"},
                    {"MAINSPEF", "300"}, {"REFSOURC", "05"}, {"TRETSPEF", "300"},
                    {"PROCODET", "RXX"}};
    first.lists = {{"Diagnosis", {"I10"}}};
    spell.episodes.push_back(first);
    EpisodeRecord second;
    second.values = {{"SEX", "9"}};
    spell.episodes.push_back(second);

    ASSERT_TRUE(nac.Process(spell));
    EXPECT_EQ(spell.outputRecord, &spell.episodes[0]);
    EXPECT_TRUE(spell.episodes[0].success);
    EXPECT_EQ(spell.episodes[0].values.at("DominantServiceLine"), "NOC1");
    EXPECT_EQ(spell.episodes[0].values.at("DominantNpoc"), "NP1");
    EXPECT_EQ(spell.episodes[0].values.at("DGVP"), "");
    // The spell's own record and the second episode are untouched.
    EXPECT_FALSE(spell.success);
    EXPECT_THAT(spell.values, IsEmpty());
    EXPECT_FALSE(spell.episodes[1].success);
    EXPECT_THAT(spell.episodes[1].errors, IsEmpty());
    EXPECT_EQ(spell.episodes[1].values, second.values);
    EXPECT_THAT(spell.episodes[1].lists, IsEmpty());
}

}  // namespace
}  // namespace korvel
