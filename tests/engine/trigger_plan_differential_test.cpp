// The planned walk of the service-line rules against the walk over every
// trigger, on randomly generated rule sets and episodes. Codes come from small
// alphabets, so that rules meet the episodes' codes often, and every
// condition kind, field and edge (ranges, thresholds, lists missing, fields
// missing, "Old" companions, gate fields) occurs.
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/code_to_group_lookup.h"
#include "engine/procedure_hierarchy.h"
#include "engine/rules_test_store.h"
#include "engine/service_line_rules.h"
#include "refdata/rule.h"

namespace korvel {
namespace {

using Random = std::mt19937;

int Uniform(Random& random, int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
}

bool Chance(Random& random, double p) {
    return std::bernoulli_distribution(p)(random);
}

template <typename T>
const T& Pick(Random& random, const std::vector<T>& items) {
    return items[static_cast<size_t>(Uniform(random, 0, static_cast<int>(items.size()) - 1))];
}

std::vector<std::string> Codes(const std::string& prefix, int count) {
    std::vector<std::string> codes;
    for (int i = 0; i < count; ++i) {
        codes.push_back(prefix + std::to_string(i));
    }
    return codes;
}

const std::vector<std::string> kDiagnoses = Codes("D", 24);
const std::vector<std::string> kProcedures = Codes("P", 24);
const std::vector<std::string> kApproaches = Codes("Y", 4);
const std::vector<std::string> kSites = Codes("Z", 4);
const std::vector<std::string> kAges = {"30", "64", "80"};
const std::vector<std::string> kSexes = {"1", "2"};
const std::vector<std::string> kSpecialties = {"100", "300", "320"};
const std::vector<std::string> kServiceLines = Codes("S", 8);

const std::vector<std::string> kKinds(kConditionKindNames.begin(), kConditionKindNames.end());

// Fields that conditions name: list and single-value fields of the
// catalogue, the growing "ServiceLine", and a name the catalogue lacks.
const std::vector<std::string> kDataItems = {
    "Diagnosis", "Diagnosis", "Diagnosis", "Procedure", "Procedure",   "Procedure",
    "DGVP",      "Age",       "SEX",       "MAINSPEF",  "ServiceLine", "Unknown",
};

const std::vector<std::string> kSingleItems = {"DGVP", "Age", "SEX", "MAINSPEF"};
const std::vector<std::string> kCodeItems = {"Diagnosis", "Procedure"};

// Any code an episode may carry, for the rule lists.
std::vector<std::string> AllCodes() {
    std::vector<std::string> all;
    for (const auto* codes : {&kDiagnoses, &kProcedures, &kApproaches, &kSites, &kAges, &kSexes,
                              &kSpecialties, &kServiceLines}) {
        all.insert(all.end(), codes->begin(), codes->end());
    }
    return all;
}

constexpr int kRuleLists = 24;
constexpr int kRules = 80;

testing::DataFiles RandomDataFiles(Random& random) {
    testing::DataFiles files;
    std::string& lists = files.lists;
    for (const std::string& code : kApproaches) {
        lists += "Approach," + code + "," + std::to_string(Uniform(random, 2, 4)) + "\n";
    }
    for (const std::string& code : kSites) {
        lists += "Site," + code + "," + std::to_string(Uniform(random, 2, 4)) + "\n";
    }
    for (const std::string& code : kProcedures) {
        lists += "ProcHier," + code + "," + std::to_string(Uniform(random, -1, 9)) + "\n";
    }
    const std::vector<std::string> all = AllCodes();
    for (int l = 0; l < kRuleLists; ++l) {
        // Mostly small lists, now and then a large one.
        const int size = Chance(random, 0.2) ? Uniform(random, 20, 60) : Uniform(random, 1, 8);
        for (int i = 0; i < size; ++i) {
            lists += "L" + std::to_string(l) + "," + Pick(random, all) + "," +
                     std::to_string(Uniform(random, -1, 4)) + "\n";
        }
    }

    std::string& rules = files.ruleDefs;
    // Some rule sets use many different last positions, more than the plan
    // keeps position classes for.
    const int lastMax = Chance(random, 0.5) ? 7 : 14;
    for (int r = 0; r < kRules; ++r) {
        // Some rules test a single-value field first, then anything, then
        // codes, which the plan may open by the codes for an episode that
        // holds the field.
        const bool singleFirst = Chance(random, 0.15);
        const int conditions = singleFirst ? 3 : Uniform(random, 1, 3);
        for (int c = 0; c < conditions; ++c) {
            // Opening conditions are mostly code-list tests, as in real data.
            const std::string& kind = singleFirst && c != 1 ? kKinds[0]
                                      : c == 0 && Chance(random, 0.6)
                                          ? (Chance(random, 0.8) ? kKinds[0] : kKinds[8])
                                          : Pick(random, kKinds);
            const std::string first =
                Chance(random, 0.3) ? "" : std::to_string(Uniform(random, -1, 3));
            const std::string last =
                Chance(random, 0.3) ? "" : std::to_string(Uniform(random, 0, lastMax));
            const std::string threshold = std::to_string(Uniform(random, -1, 3));
            const std::string list = Chance(random, 0.05) ? ""
                                     : Chance(random, 0.03)
                                         ? "Default"
                                         : "L" + std::to_string(Uniform(random, 0, kRuleLists - 1));
            const std::string& item = !singleFirst || c == 1 ? Pick(random, kDataItems)
                                      : c == 0               ? Pick(random, kSingleItems)
                                                             : Pick(random, kCodeItems);
            rules += "R" + std::to_string(r) + "," + kind + "," + item + "," + first + "," + last +
                     "," + threshold + "," + list + "\n";
        }
    }

    std::string& triggers = files.triggerAndRulesToHrg;
    triggers = std::string(testing::kTriggerHeader);
    for (const char* scope : {"APC", "NAC"}) {
        const int rows = Uniform(random, 20, 120);
        int key = 0;
        int trigger = 0;
        for (int i = 0; i < rows; ++i) {
            // Rows often follow one with the same key and trigger, making
            // trigger groups of several outcomes.
            if (i == 0 || Chance(random, 0.5)) {
                key = Uniform(random, 0, 9);
                trigger = Uniform(random, 0, kRules - 1);
            }
            triggers += std::string(scope) + ",Default,K" + std::to_string(key) + ",R" +
                        std::to_string(Uniform(random, 0, kRules - 1)) + "," +
                        Pick(random, kServiceLines) + ",,R" + std::to_string(trigger) + ",detail\n";
        }
    }
    return files;
}

// A list of main codes, each possibly followed by qualifiers or blanks.
std::vector<std::string> RandomCodes(Random& random, const std::vector<std::string>& main) {
    std::vector<std::string> codes;
    const int count = Uniform(random, 0, 8);
    for (int i = 0; i < count; ++i) {
        codes.push_back(Pick(random, main));
        while (Chance(random, 0.35)) {
            codes.push_back(Chance(random, 0.1)   ? ""
                            : Chance(random, 0.5) ? Pick(random, kApproaches)
                                                  : Pick(random, kSites));
        }
    }
    return codes;
}

EpisodeRecord RandomEpisode(Random& random) {
    EpisodeRecord episode;
    // Each single-value field is sometimes missing: rules that read it then
    // report it, as often as they are evaluated.
    if (Chance(random, 0.85))
        episode.values["Age"] = Pick(random, kAges);
    if (Chance(random, 0.85))
        episode.values["SEX"] = Pick(random, kSexes);
    if (Chance(random, 0.85))
        episode.values["MAINSPEF"] = Pick(random, kSpecialties);
    if (Chance(random, 0.9))
        episode.lists["Diagnosis"] = RandomCodes(random, kDiagnoses);
    if (Chance(random, 0.9))
        episode.lists["Procedure"] = RandomCodes(random, kProcedures);
    if (Chance(random, 0.1))
        episode.lists["DiagnosisOld"] = RandomCodes(random, kDiagnoses);
    if (Chance(random, 0.1))
        episode.lists["ProcedureOld"] = RandomCodes(random, kProcedures);
    if (Chance(random, 0.1))
        episode.lists["ServiceLine"] = {Pick(random, kServiceLines)};
    if (Chance(random, 0.1))
        episode.lists["Age"] = {Pick(random, kAges)};
    if (Chance(random, 0.2)) {
        episode.values["GateTriggerField"] = Chance(random, 0.8) ? Pick(random, kDataItems) : "";
        episode.values["GateTriggerPos"] =
            Pick(random, std::vector<std::string>{"0", "1", "2", "-1", " 3", "x", ""});
    }
    return episode;
}

// Everything Apply may change or add.
void ExpectSameEpisode(const EpisodeRecord& planned, const EpisodeRecord& reference,
                       const std::string& where) {
    EXPECT_EQ(planned.values, reference.values) << where;
    EXPECT_EQ(planned.lists, reference.lists) << where;
    EXPECT_EQ(planned.errors, reference.errors) << where;
}

TEST(TriggerPlanDifferential, PlannedWalkMatchesTheWalkOverEveryTrigger) {
    constexpr int kDataSets = 40;
    constexpr int kEpisodes = 400;
    size_t withLines = 0;
    size_t withErrors = 0;
    size_t episodes = 0;
    for (uint32_t seed = 1; seed <= kDataSets; ++seed) {
        Random random(seed);
        const testing::RulesTestStore data(RandomDataFiles(random));
        ASSERT_TRUE(data.loaded()) << "seed " << seed;
        CodeToGroupLookup lookup;
        ProcedureHierarchy hierarchy;
        ASSERT_TRUE(lookup.Init(data.store()));
        ASSERT_TRUE(hierarchy.Init(data.store()));
        for (const char* scope : {"APC", "NAC"}) {
            ServiceLineRules rules;
            if (!rules.Init(lookup, data.store(), scope)) {
                continue;  // no row of this scope was generated
            }
            for (int e = 0; e < kEpisodes; ++e) {
                EpisodeRecord episode = RandomEpisode(random);
                // Mostly as the modes run it, after the procedure hierarchy;
                // sometimes without "DGVP", whose absence rules report.
                if (Chance(random, 0.9)) {
                    hierarchy.Apply(episode);
                }
                EpisodeRecord reference = episode;
                const bool planned = rules.Apply(episode);
                const bool walked = rules.ApplyEveryTrigger(reference);
                const std::string where =
                    "seed " + std::to_string(seed) + " " + scope + " episode " + std::to_string(e);
                ASSERT_EQ(planned, walked) << where;
                ExpectSameEpisode(episode, reference, where);
                if (::testing::Test::HasFailure()) {
                    return;
                }
                ++episodes;
                withLines += !reference.lists["ServiceLine"].empty();
                withErrors += !reference.errors.empty();
            }
        }
    }
    // The comparison means something only if both outcomes are common.
    EXPECT_GT(withLines, episodes / 10);
    EXPECT_GT(withErrors, episodes / 20);
    EXPECT_LT(withLines, episodes);
}

}  // namespace
}  // namespace korvel
