// Episodes per second through the rule components, on two generated rule
// sets (heavy and national), against the cost of copying the episode record.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/field_record.h"
#include "engine/code_to_group_lookup.h"
#include "engine/episode_dominance.h"
#include "engine/npoc_mapping.h"
#include "engine/output_code_mapping.h"
#include "engine/procedure_hierarchy.h"
#include "engine/service_line_rules.h"
#include "ratio_reporter.h"
#include "refdata/reference_data.h"
#include "support/data_dir_builder.h"
#include "support/generated_data_set.h"

namespace korvel {
namespace {

using testing::DataSetShape;
using testing::GeneratedDataSet;

constexpr size_t kEpisodes = 1024;

// Seeds, changeable on the command line (see main).
std::optional<uint32_t> dataSeed;  // each data set's own when absent
uint32_t episodeSeed = 7;

enum class Layout { Heavy, National };

// The loaded store, the initialised components and the episodes of one
// generated data set, built once.
struct Setup {
    std::unique_ptr<GeneratedDataSet> dataSet;
    std::unique_ptr<testing::DataDir> dir;
    ReferenceData store;
    CodeToGroupLookup lookup;
    ServiceLineRules serviceLineRules;
    ProcedureHierarchy procedureHierarchy;
    EpisodeDominance episodeDominance;
    NpocMapping npocMapping;
    OutputCodeMapping outputCodeMapping;
    std::vector<EpisodeRecord> episodes;
    // The same episodes with "DGVP" and "ServiceLine" already derived.
    std::vector<EpisodeRecord> derived;
    bool ready = false;

    explicit Setup(Layout layout) {
        DataSetShape shape = layout == Layout::Heavy ? DataSetShape{} : DataSetShape::National();
        if (dataSeed) {
            shape.seed = *dataSeed;
        }
        dataSet = std::make_unique<GeneratedDataSet>(shape);
        dir = std::make_unique<testing::DataDir>(dataSet->files());
        store.SetDataFileKey(testing::kTestKey);
        ready = store.LoadAll(dir->path()) && lookup.Init(store) &&
                serviceLineRules.Init(lookup, store, "APC") && procedureHierarchy.Init(store) &&
                episodeDominance.Init(store);
        npocMapping.Bind(store);
        outputCodeMapping.Bind(store);
        if (layout == Layout::Heavy) {
            // Uniform episodes of 10 to 20 diagnoses and procedures.
            for (const testing::GeneratedEpisode& generated :
                 dataSet->Episodes(episodeSeed, kEpisodes)) {
                episodes.push_back(testing::ToEpisodeRecord(generated));
            }
        } else {
            // The episodes of admitted spells, in spell order.
            const testing::WorkloadShape shape = testing::WorkloadShape::NationalApc();
            for (const testing::GeneratedSpell& spell :
                 dataSet->Workload(episodeSeed, kEpisodes, shape)) {
                for (const testing::GeneratedEpisode& generated : spell.episodes) {
                    if (episodes.size() < kEpisodes) {
                        episodes.push_back(testing::ToEpisodeRecord(generated));
                    }
                }
            }
        }
        if (ready) {
            for (const EpisodeRecord& episode : episodes) {
                EpisodeRecord& copy = derived.emplace_back(episode);
                procedureHierarchy.Apply(copy);
                serviceLineRules.Apply(copy);
            }
        }
    }
};

Setup& Shared(Layout layout) {
    if (layout == Layout::Heavy) {
        static Setup heavy(Layout::Heavy);
        return heavy;
    }
    static Setup national(Layout::National);
    return national;
}

Setup* Ready(benchmark::State& state, Layout layout) {
    Setup& setup = Shared(layout);
    if (!setup.ready) {
        state.SkipWithError("the generated data set did not load");
        return nullptr;
    }
    return &setup;
}

// Baseline: the copy every processed episode needs anyway.
void BM_CopyEpisode(benchmark::State& state, Layout layout) {
    Setup* setup = Ready(state, layout);
    if (setup == nullptr) {
        return;
    }
    size_t i = 0;
    for (auto _ : state) {
        EpisodeRecord episode = setup->episodes[i++ % setup->episodes.size()];
        benchmark::DoNotOptimize(episode);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK_CAPTURE(BM_CopyEpisode, heavy, Layout::Heavy);
BENCHMARK_CAPTURE(BM_CopyEpisode, national, Layout::National);

// The episode part of the admitted mode: hierarchy, service-line rules,
// dominance and both mappings, on a copy of the episode.
void BM_RuleEvaluation(benchmark::State& state, Layout layout) {
    Setup* setup = Ready(state, layout);
    if (setup == nullptr) {
        return;
    }
    size_t i = 0;
    size_t serviceLines = 0;
    size_t withLine = 0;
    for (auto _ : state) {
        EpisodeRecord episode = setup->episodes[i++ % setup->episodes.size()];
        setup->procedureHierarchy.Apply(episode);
        setup->serviceLineRules.Apply(episode);
        setup->episodeDominance.Apply(episode);
        setup->npocMapping.Apply(episode);
        setup->outputCodeMapping.ApplyDominant(episode);
        setup->outputCodeMapping.ApplyServiceLines(episode);
        const size_t lines = episode.List("ServiceLine").size();
        serviceLines += lines;
        withLine += lines != 0 ? 1 : 0;
        benchmark::DoNotOptimize(episode);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.counters["lines_per_episode"] =
        benchmark::Counter(static_cast<double>(serviceLines) / static_cast<double>(i));
    state.counters["with_line"] =
        benchmark::Counter(static_cast<double>(withLine) / static_cast<double>(i));
}
BENCHMARK_CAPTURE(BM_RuleEvaluation, heavy, Layout::Heavy);
BENCHMARK_CAPTURE(BM_RuleEvaluation, national, Layout::National);

// The steps around the rules alone: hierarchy, dominance and both mappings
// on episodes whose service lines were derived beforehand.
void BM_RankingAndMappings(benchmark::State& state, Layout layout) {
    Setup* setup = Ready(state, layout);
    if (setup == nullptr) {
        return;
    }
    size_t i = 0;
    for (auto _ : state) {
        EpisodeRecord episode = setup->derived[i++ % setup->derived.size()];
        setup->procedureHierarchy.Apply(episode);
        setup->episodeDominance.Apply(episode);
        setup->npocMapping.Apply(episode);
        setup->outputCodeMapping.ApplyDominant(episode);
        setup->outputCodeMapping.ApplyServiceLines(episode);
        benchmark::DoNotOptimize(episode);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK_CAPTURE(BM_RankingAndMappings, heavy, Layout::Heavy);
BENCHMARK_CAPTURE(BM_RankingAndMappings, national, Layout::National);

}  // namespace
}  // namespace korvel

// --data_seed=N: the seed of both generated data sets (default: each one's
// own); --episode_seed=N: the seed of the episodes (default 7).
int main(int argc, char** argv) {
    korvel::dataSeed = korvel::bench::TakeNumberOption(argc, argv, "data_seed");
    korvel::episodeSeed = korvel::bench::TakeNumberOption(argc, argv, "episode_seed").value_or(7);
    return korvel::bench::RunWithRatios(
        argc, argv, korvel::bench::RatioReporter("median"), [](const auto& ratios) {
            std::printf("ratio to BM_CopyEpisode of the same data set (time per episode):\n");
            for (const char* layout : {"heavy", "national"}) {
                const std::string copy = std::string("BM_CopyEpisode/") + layout;
                for (const char* name : {"BM_RankingAndMappings/", "BM_RuleEvaluation/"}) {
                    const std::string benchmark = name + std::string(layout);
                    ratios.PrintRatio(benchmark, copy, benchmark.c_str());
                }
            }
        });
}
