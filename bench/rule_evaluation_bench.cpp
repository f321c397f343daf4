// Episodes per second through the rule components, on a generated rule set
// of realistic size, against the cost of copying the episode record.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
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

constexpr size_t kEpisodes = 1024;

// The loaded store, the initialised components and the episodes, built once.
struct Setup {
    testing::GeneratedDataSet dataSet;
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

    Setup() {
        dir = std::make_unique<testing::DataDir>(dataSet.files());
        store.setDataFileKey(testing::kTestKey);
        ready = store.loadAll(dir->path()) && lookup.Init(store) &&
                serviceLineRules.Init(lookup, store, "APC") && procedureHierarchy.Init(store) &&
                episodeDominance.Init(store);
        npocMapping.Bind(store);
        outputCodeMapping.Bind(store);
        for (const testing::GeneratedEpisode& generated : dataSet.Episodes(7, kEpisodes)) {
            EpisodeRecord& episode = episodes.emplace_back();
            for (const auto& [name, value] : generated.values) {
                episode.values[name] = value;
            }
            for (const auto& [name, values] : generated.lists) {
                episode.lists[name] = values;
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

Setup& Shared() {
    static Setup setup;
    return setup;
}

bool CheckReady(benchmark::State& state, const Setup& setup) {
    if (!setup.ready) {
        state.SkipWithError("the generated data set did not load");
        return false;
    }
    return true;
}

// Baseline: the copy every processed episode needs anyway.
void BM_CopyEpisode(benchmark::State& state) {
    Setup& setup = Shared();
    if (!CheckReady(state, setup)) {
        return;
    }
    size_t i = 0;
    for (auto _ : state) {
        EpisodeRecord episode = setup.episodes[i++ % kEpisodes];
        benchmark::DoNotOptimize(episode);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_CopyEpisode);

// The episode part of the admitted mode: hierarchy, service-line rules,
// dominance and both mappings, on a copy of the episode.
void BM_RuleEvaluation(benchmark::State& state) {
    Setup& setup = Shared();
    if (!CheckReady(state, setup)) {
        return;
    }
    size_t i = 0;
    size_t serviceLines = 0;
    for (auto _ : state) {
        EpisodeRecord episode = setup.episodes[i++ % kEpisodes];
        setup.procedureHierarchy.Apply(episode);
        setup.serviceLineRules.Apply(episode);
        setup.episodeDominance.Apply(episode);
        setup.npocMapping.Apply(episode);
        setup.outputCodeMapping.ApplyDominant(episode);
        setup.outputCodeMapping.ApplyServiceLines(episode);
        serviceLines += episode.List("ServiceLine").size();
        benchmark::DoNotOptimize(episode);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.counters["lines_per_episode"] =
        benchmark::Counter(static_cast<double>(serviceLines) / static_cast<double>(i));
}
BENCHMARK(BM_RuleEvaluation);

// The steps around the rules alone: hierarchy, dominance and both mappings
// on episodes whose service lines were derived beforehand.
void BM_RankingAndMappings(benchmark::State& state) {
    Setup& setup = Shared();
    if (!CheckReady(state, setup)) {
        return;
    }
    size_t i = 0;
    for (auto _ : state) {
        EpisodeRecord episode = setup.derived[i++ % kEpisodes];
        setup.procedureHierarchy.Apply(episode);
        setup.episodeDominance.Apply(episode);
        setup.npocMapping.Apply(episode);
        setup.outputCodeMapping.ApplyDominant(episode);
        setup.outputCodeMapping.ApplyServiceLines(episode);
        benchmark::DoNotOptimize(episode);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_RankingAndMappings);

}  // namespace
}  // namespace korvel

int main(int argc, char** argv) {
    return korvel::bench::RunWithRatios(
        argc, argv, korvel::bench::RatioReporter("median"), [](const auto& ratios) {
            std::printf("ratio to BM_CopyEpisode (time per episode):\n");
            for (const auto& [name, time] : ratios.times()) {
                ratios.PrintRatio(name, "BM_CopyEpisode", name.c_str());
            }
        });
}
