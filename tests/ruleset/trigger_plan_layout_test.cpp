// A plan whose runs of gates are kept in the wide layout, as plans of many
// gates are, against the same plan kept as narrow as it fits: on generated
// rule sets and episodes, both reach the same gates and steps.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/rules_test_store.h"
#include "ruleset/trigger_plan.h"

namespace korvel {
namespace {

using Random = std::mt19937;

int Uniform(Random& random, int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
}

std::string Code(Random& random, char prefix) {
    return prefix + std::to_string(Uniform(random, 0, 39));
}

constexpr int kLists = 30;
constexpr int kRules = 120;

testing::DataFiles RandomDataFiles(Random& random) {
    testing::DataFiles files;
    for (int l = 0; l < kLists; ++l) {
        const int size = Uniform(random, 1, 20);
        for (int i = 0; i < size; ++i) {
            const char prefix = "DPS"[Uniform(random, 0, 2)];
            files.lists += "L" + std::to_string(l) + "," + Code(random, prefix) + ",1\n";
        }
    }
    // Tests of list fields at many different positions (more than the plan
    // keeps position classes for, in some sets), and of single-value fields.
    const int lastMax = Uniform(random, 0, 1) == 0 ? 4 : 14;
    const char* const fields[] = {"Diagnosis", "Diagnosis", "Procedure", "Procedure", "SEX", "Age"};
    for (int r = 0; r < kRules; ++r) {
        const int conditions = Uniform(random, 1, 2);
        for (int c = 0; c < conditions; ++c) {
            const std::string first =
                Uniform(random, 0, 2) == 0 ? "" : std::to_string(Uniform(random, 1, 3));
            const std::string last =
                Uniform(random, 0, 2) == 0 ? "" : std::to_string(Uniform(random, 1, lastMax));
            files.ruleDefs += "R" + std::to_string(r) + ",DataItemInList," +
                              fields[Uniform(random, 0, 5)] + "," + first + "," + last + ",1,L" +
                              std::to_string(Uniform(random, 0, kLists - 1)) + "\n";
        }
    }
    files.triggerAndRulesToHrg = std::string(testing::kTriggerHeader);
    for (int i = 0; i < 150; ++i) {
        files.triggerAndRulesToHrg += "APC,Default,K" + std::to_string(Uniform(random, 0, 9)) +
                                      ",R" + std::to_string(Uniform(random, 0, kRules - 1)) +
                                      ",S1,,R" + std::to_string(Uniform(random, 0, kRules - 1)) +
                                      ",detail\n";
    }
    return files;
}

EpisodeRecord RandomEpisode(Random& random) {
    EpisodeRecord episode;
    for (const char* name : {"Diagnosis", "Procedure"}) {
        std::vector<std::string>& codes = episode.lists[name];
        const int count = Uniform(random, 0, 16);
        for (int i = 0; i < count; ++i) {
            codes.push_back(Code(random, "DPS"[Uniform(random, 0, 2)]));
        }
    }
    if (Uniform(random, 0, 5) != 0) {
        episode.values["SEX"] = Code(random, 'S');
    }
    if (Uniform(random, 0, 5) != 0) {
        episode.values["Age"] = Code(random, 'D');
    }
    return episode;
}

TEST(TriggerPlanLayout, WideRunsReachWhatNarrowRunsReach) {
    size_t reached = 0;
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        Random random(seed);
        const testing::RulesTestStore data(RandomDataFiles(random));
        ASSERT_TRUE(data.loaded()) << "seed " << seed;
        const GroupKeyMap* groups = data.store().FindGroupKeys("APC", "Default");
        ASSERT_NE(groups, nullptr);
        const TriggerPlan narrow(*groups, data.store().listCodes());
        const TriggerPlan wide(*groups, data.store().listCodes(), GateRuns::Width::Wide);
        for (int e = 0; e < 200; ++e) {
            const EpisodeRecord episode = RandomEpisode(random);
            TriggerPlan::Reach fromNarrow;
            TriggerPlan::Reach fromWide;
            narrow.Find(episode, fromNarrow);
            wide.Find(episode, fromWide);
            ASSERT_TRUE(fromNarrow == fromWide) << "seed " << seed << ", episode " << e;
            fromNarrow.ForEachStep([&](uint32_t) { ++reached; });
        }
    }
    // The comparison means something only if episodes take steps.
    EXPECT_GT(reached, 1000u);
}

}  // namespace
}  // namespace korvel
