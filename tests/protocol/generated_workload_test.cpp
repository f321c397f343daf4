// The generated data sets and workloads that the benchmarks time: the same
// seed gives the same bytes, another seed other bytes, the national layout
// has the sizes and mix it is meant to have, and the plug-in groups its
// spells as intended (about a third of the episodes with a service line, a
// few faulty).
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/generated_data_set.h"
#include "support/plugin_library.h"

namespace korvel::testing {
namespace {

uint64_t Digest(std::string_view text, uint64_t hash = 1469598103934665603ull) {
    for (unsigned char c : text) {
        hash = (hash ^ c) * 1099511628211ull;
    }
    return hash;
}

uint64_t Digest(const DataFiles& files) {
    uint64_t hash = Digest(files.validationLists);
    for (const std::string* text : {&files.lists, &files.ruleDefs, &files.triggerAndRulesToHrg,
                                    &files.serviceLineToNPoC, &files.serviceLineToOutputCode}) {
        hash = Digest(*text, hash);
    }
    return hash;
}

uint64_t Digest(const std::vector<GeneratedSpell>& spells) {
    uint64_t hash = Digest("");
    for (const GeneratedSpell& spell : spells) {
        hash = Digest(GeneratedDataSet::SpellRequest(spell), hash);
    }
    return hash;
}

std::vector<std::string_view> Fields(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t start = 0;
    for (size_t comma; (comma = line.find(',', start)) != std::string_view::npos;
         start = comma + 1) {
        fields.push_back(line.substr(start, comma - start));
    }
    fields.push_back(line.substr(start));
    return fields;
}

std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string_view::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

const GeneratedDataSet& National() {
    static const GeneratedDataSet dataSet(DataSetShape::National());
    return dataSet;
}

TEST(GeneratedWorkloadTest, TheSameSeedGivesTheSameBytes) {
    const GeneratedDataSet again(DataSetShape::National());
    EXPECT_EQ(Digest(again.files()), Digest(National().files()));
    EXPECT_EQ(Digest(again.Workload(5, 200, WorkloadShape::NationalApc())),
              Digest(National().Workload(5, 200, WorkloadShape::NationalApc())));
    const GeneratedDataSet heavy, heavyAgain;
    EXPECT_EQ(Digest(heavy.files()), Digest(heavyAgain.files()));
    EXPECT_EQ(Digest(heavy.Workload(11, 40, WorkloadShape::HeavyApc())),
              Digest(heavyAgain.Workload(11, 40, WorkloadShape::HeavyApc())));
}

TEST(GeneratedWorkloadTest, AnotherSeedGivesOtherBytes) {
    const GeneratedDataSet other(DataSetShape::National(DataSetShape::National().seed + 1));
    EXPECT_NE(Digest(other.files()), Digest(National().files()));
    EXPECT_NE(Digest(National().Workload(6, 200, WorkloadShape::NationalApc())),
              Digest(National().Workload(5, 200, WorkloadShape::NationalApc())));
    DataSetShape heavyShape;
    heavyShape.seed += 1;
    EXPECT_NE(Digest(GeneratedDataSet(heavyShape).files()), Digest(GeneratedDataSet().files()));
}

// Figures measured on these bytes are compared across versions, so the
// default data sets and workloads must not drift unnoticed (the heavy ones
// are those the benchmarks have always used). A deliberate change of the
// generator updates the digests here and the figures in bench/README.md.
TEST(GeneratedWorkloadTest, TheDefaultDataSetsKeepTheirBytes) {
    EXPECT_EQ(Digest(GeneratedDataSet().files()), 17581931271945015486ull);
    EXPECT_EQ(Digest(GeneratedDataSet().Workload(11, 256, WorkloadShape::HeavyApc())),
              4066953101035072326ull);
    EXPECT_EQ(Digest(National().files()), 7599561982681176408ull);
    EXPECT_EQ(Digest(National().Workload(11, 2048, WorkloadShape::NationalApc())),
              2163893292435538484ull);
}

TEST(GeneratedWorkloadTest, TheNationalDataSetHasItsSizes) {
    const DataSetSummary& summary = National().summary();
    EXPECT_GE(summary.codeLists, 700);
    EXPECT_LE(summary.codeLists, 850);
    EXPECT_EQ(summary.triggerRules + summary.outcomeRules, 3000);
    EXPECT_EQ(summary.apcTriggerRows + summary.nacTriggerRows, 6000);
    EXPECT_GT(summary.nacTriggerRows, 0);
    EXPECT_LT(summary.medianList, 200);
    EXPECT_GT(summary.largestList, 1000);
    for (size_t kind = 0; kind < summary.conditionsByKind.size(); ++kind) {
        EXPECT_GT(summary.conditionsByKind[kind], 0) << "condition kind " << kind;
    }
    // Code-list tests of Diagnosis or Procedure are the most common kind.
    EXPECT_GT(summary.conditionsByKind[0], summary.conditions / 3);
}

TEST(GeneratedWorkloadTest, MostNationalTriggersOpenWithACodeListTestOfCodes) {
    std::set<std::string_view> triggers;
    const std::vector<std::string_view> rows = Lines(National().files().triggerAndRulesToHrg);
    for (size_t r = 1; r < rows.size(); ++r) {
        triggers.insert(Fields(rows[r]).at(6));
    }
    std::set<std::string_view> seen;
    size_t opened = 0;
    size_t byCodes = 0;
    for (std::string_view line : Lines(National().files().ruleDefs)) {
        const std::vector<std::string_view> fields = Fields(line);
        if (triggers.count(fields.at(0)) == 0 || !seen.insert(fields.at(0)).second) {
            continue;
        }
        ++opened;
        const std::string_view kind = fields.at(1);
        const std::string_view field = fields.at(2);
        if ((kind == "DataItemInList" || kind == "AllDataItemInList" || kind == "DGVPInList") &&
            (field == "Diagnosis" || field == "Procedure")) {
            ++byCodes;
        }
    }
    EXPECT_EQ(opened, triggers.size());
    EXPECT_GT(byCodes * 100, opened * 80);
    EXPECT_LT(byCodes, opened);
}

TEST(GeneratedWorkloadTest, NationalSpellsHaveTheirSizes) {
    WorkloadCounts counts;
    for (const GeneratedSpell& spell : National().Workload(3, 4000, WorkloadShape::NationalApc())) {
        EXPECT_EQ(spell.group, "APC");
        EXPECT_GE(spell.episodes.size(), 1u);
        EXPECT_LE(spell.episodes.size(), 10u);
        counts.Add(spell);
    }
    const double episodes = static_cast<double>(counts.episodes);
    EXPECT_NEAR(episodes / 4000, 1.66, 0.08);
    EXPECT_NEAR(static_cast<double>(counts.diagnoses) / episodes, 5.0, 0.3);
    EXPECT_NEAR(static_cast<double>(counts.procedures) / episodes, 2.0, 0.2);
    EXPECT_GT(counts.qualifiers, 0u);
    EXPECT_GT(counts.withGate, 0u);
    for (const GeneratedSpell& spell : National().Workload(4, 200, WorkloadShape::NationalNac())) {
        EXPECT_EQ(spell.group, "NAC");
        EXPECT_EQ(spell.episodes.size(), 1u);
    }
}

// The spells through the plug-in prepared with the national data set.
TEST(GeneratedWorkloadTest, ThePluginGroupsNationalSpellsAsIntended) {
    const DataDir dir(National().files());
    PluginLibrary plugin;
    ASSERT_TRUE(plugin.Prepare(dir.path(), kTestKey));
    for (const WorkloadShape& shape :
         {WorkloadShape::NationalApc(), WorkloadShape::NationalNac()}) {
        ResponseTally tally;
        for (const GeneratedSpell& spell : National().Workload(21, 1500, shape)) {
            tally.Add(plugin.Process(GeneratedDataSet::SpellRequest(spell).c_str()));
        }
        SCOPED_TRACE(shape.group);
        const double episodes = static_cast<double>(tally.episodes);
        EXPECT_EQ(tally.unanswered, 0u);
        EXPECT_GT(static_cast<double>(tally.withServiceLine) / episodes, 0.15);
        EXPECT_LT(static_cast<double>(tally.withServiceLine) / episodes, 0.45);
        EXPECT_GT(static_cast<double>(tally.failed) / episodes, 0.01);
        EXPECT_LT(static_cast<double>(tally.failed) / episodes, 0.10);
        EXPECT_GT(tally.lackingField, 0u);
    }
}

TEST(GeneratedWorkloadTest, ThePluginGivesEveryHeavyEpisodeAServiceLine) {
    const GeneratedDataSet heavy;
    const DataDir dir(heavy.files());
    PluginLibrary plugin;
    ASSERT_TRUE(plugin.Prepare(dir.path(), kTestKey));
    ResponseTally tally;
    for (const GeneratedSpell& spell : heavy.Workload(11, 24, WorkloadShape::HeavyApc())) {
        tally.Add(plugin.Process(GeneratedDataSet::SpellRequest(spell).c_str()));
    }
    EXPECT_EQ(tally.unanswered, 0u);
    EXPECT_EQ(tally.failed, 0u);
    EXPECT_EQ(tally.withServiceLine, tally.episodes);
    EXPECT_EQ(tally.episodes, 24u / 8 * (1 + 2 + 3 + 4 + 5 + 6 + 7 + 8));
}

}  // namespace
}  // namespace korvel::testing
