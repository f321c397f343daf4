// Spells per second through the plug-in's process export, on two generated
// rule sets (heavy and national), against the "JSON floor": parsing the same
// requests and writing the same responses with RapidJSON alone, in the same
// run. The timed calls also count their heap allocations.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <korvel/korvel.h>
#include <rapidjson/document.h>
#include <rapidjson/writer.h>

#include "protocol/bounded_output.h"
#include "ratio_reporter.h"
#include "support/allocation_counter.h"
#include "support/data_dir_builder.h"
#include "support/generated_data_set.h"

namespace korvel {
namespace {

using testing::DataSetShape;
using testing::GeneratedDataSet;
using testing::WorkloadShape;

constexpr size_t kHeavySpells = 256;
constexpr size_t kNationalSpells = 2048;
constexpr size_t kBufferSize = 1 << 20;

// Seeds, changeable on the command line (see main).
std::optional<uint32_t> dataSeed;  // each data set's own when absent
uint32_t spellSeed = 11;

enum class Layout { Heavy, National };

const char* LayoutName(Layout layout) {
    return layout == Layout::Heavy ? "heavy" : "national";
}

// One mode's requests on one data set and the responses the plug-in gave.
struct Workload {
    std::vector<std::string> requests;
    std::vector<size_t> episodes;  // per request
    std::vector<std::string> responses;
    size_t totalEpisodes = 0;
    testing::WorkloadCounts counts;
    testing::ResponseTally tally;
    bool ready = false;
};

// A generated data set in its encrypted directory, and its workloads.
struct Corpus {
    Layout layout;
    std::unique_ptr<GeneratedDataSet> dataSet;
    std::unique_ptr<testing::DataDir> dir;
    std::map<std::string, Workload> workloads;

    explicit Corpus(Layout which) : layout(which) {
        DataSetShape shape = which == Layout::Heavy ? DataSetShape{} : DataSetShape::National();
        if (dataSeed) {
            shape.seed = *dataSeed;
        }
        dataSet = std::make_unique<GeneratedDataSet>(shape);
        dir = std::make_unique<testing::DataDir>(dataSet->files());
    }
};

// The plug-in holds one data set at a time; benchmarks switch between them
// before they start timing.
const Corpus* prepared = nullptr;
bool preparedOk = false;

bool Use(const Corpus& corpus) {
    if (prepared != &corpus) {
        const std::string key(testing::kTestKey);
        preparedOk = CS_SetDataFileKey(key.c_str()) && CS_Prepare(corpus.dir->path().c_str());
        prepared = &corpus;
    }
    return preparedOk;
}

std::vector<char>& Buffer() {
    static std::vector<char> buffer(kBufferSize);
    return buffer;
}

Corpus& Shared(Layout layout) {
    static Corpus heavy(Layout::Heavy);
    static Corpus national(Layout::National);
    return layout == Layout::Heavy ? heavy : national;
}

WorkloadShape ShapeOf(Layout layout, const std::string& group) {
    if (layout == Layout::Heavy) {
        return group == "NAC" ? WorkloadShape::HeavyNac() : WorkloadShape::HeavyApc();
    }
    return group == "NAC" ? WorkloadShape::NationalNac() : WorkloadShape::NationalApc();
}

// The workload of a mode on the layout's data set, built on first use with
// the data set prepared; null (and the benchmark skipped) when it failed.
const Workload* Prepared(benchmark::State& state, Layout layout, const std::string& group) {
    Corpus& corpus = Shared(layout);
    if (!Use(corpus)) {
        state.SkipWithError("the generated data set did not prepare");
        return nullptr;
    }
    const bool built = corpus.workloads.count(group) != 0;
    Workload& workload = corpus.workloads[group];
    if (!built) {
        const size_t spells = layout == Layout::Heavy ? kHeavySpells : kNationalSpells;
        const uint32_t seed = spellSeed + (group == "NAC" ? 1 : 0);
        workload.ready = true;
        for (const testing::GeneratedSpell& spell :
             corpus.dataSet->Workload(seed, spells, ShapeOf(layout, group))) {
            workload.counts.Add(spell);
            workload.requests.push_back(GeneratedDataSet::SpellRequest(spell));
            workload.episodes.push_back(spell.episodes.size());
            workload.totalEpisodes += spell.episodes.size();
            std::vector<char>& buffer = Buffer();
            const int32_t length =
                CS_Process(0, workload.requests.back().c_str(), buffer.data(), buffer.size());
            if (length <= 0 || static_cast<size_t>(length) > buffer.size()) {
                workload.ready = false;
                workload.responses.emplace_back();
                continue;
            }
            workload.responses.emplace_back(buffer.data(), static_cast<size_t>(length));
            workload.tally.Add(workload.responses.back());
        }
    }
    if (!workload.ready) {
        state.SkipWithError("a generated spell got no complete response");
        return nullptr;
    }
    return &workload;
}

void Count(benchmark::State& state, const Workload& workload, size_t episodes) {
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.counters["episodes_per_spell"] =
        benchmark::Counter(static_cast<double>(workload.totalEpisodes) /
                           static_cast<double>(workload.requests.size()));
    state.counters["episodes_per_second"] =
        benchmark::Counter(static_cast<double>(episodes), benchmark::Counter::kIsRate);
}

// The floor: parse the request into a document, and write the response the
// plug-in gave (parsed beforehand) with the compact writer into the same kind
// of bounded buffer.
void BM_JsonFloor(benchmark::State& state, Layout layout, const char* group) {
    const Workload* workload = Prepared(state, layout, group);
    if (workload == nullptr) {
        return;
    }
    std::vector<rapidjson::Document> responses(workload->responses.size());
    for (size_t i = 0; i < responses.size(); ++i) {
        responses[i].Parse(workload->responses[i].c_str());
    }
    std::vector<char>& buffer = Buffer();
    size_t i = 0;
    size_t episodes = 0;
    for (auto _ : state) {
        const size_t s = i++ % workload->requests.size();
        rapidjson::Document request;
        request.Parse(workload->requests[s].c_str());
        benchmark::DoNotOptimize(request.HasParseError());
        BoundedOutput output(buffer.data(), buffer.size());
        rapidjson::Writer<BoundedOutput> writer(output);
        responses[s].Accept(writer);
        benchmark::DoNotOptimize(output.Count());
        episodes += workload->episodes[s];
    }
    Count(state, *workload, episodes);
}
BENCHMARK_CAPTURE(BM_JsonFloor, heavy_APC, Layout::Heavy, "APC");
BENCHMARK_CAPTURE(BM_JsonFloor, heavy_NAC, Layout::Heavy, "NAC");
BENCHMARK_CAPTURE(BM_JsonFloor, national_APC, Layout::National, "APC");
BENCHMARK_CAPTURE(BM_JsonFloor, national_NAC, Layout::National, "NAC");

// The whole export: read, validate, group and answer one spell. A pass over
// every request first warms the caches and whatever the plug-in keeps;
// heap allocations are counted inside the timed calls only.
void BM_ProcessSpell(benchmark::State& state, Layout layout, const char* group) {
    const Workload* workload = Prepared(state, layout, group);
    if (workload == nullptr) {
        return;
    }
    std::vector<char>& buffer = Buffer();
    for (const std::string& request : workload->requests) {
        benchmark::DoNotOptimize(CS_Process(0, request.c_str(), buffer.data(), buffer.size()));
    }
    testing::AllocationCounts allocations;
    size_t i = 0;
    size_t episodes = 0;
    for (auto _ : state) {
        const size_t s = i++ % workload->requests.size();
        const std::string& request = workload->requests[s];
        {
            const testing::CountAllocations counting(allocations);
            benchmark::DoNotOptimize(CS_Process(0, request.c_str(), buffer.data(), buffer.size()));
        }
        episodes += workload->episodes[s];
    }
    Count(state, *workload, episodes);
    const double spells = static_cast<double>(std::max<size_t>(i, 1));
    state.counters["allocs_per_spell"] =
        benchmark::Counter(static_cast<double>(allocations.heap) / spells);
    state.counters["news_per_spell"] =
        benchmark::Counter(static_cast<double>(allocations.operatorNew) / spells);
}
BENCHMARK_CAPTURE(BM_ProcessSpell, heavy_APC, Layout::Heavy, "APC");
BENCHMARK_CAPTURE(BM_ProcessSpell, heavy_NAC, Layout::Heavy, "NAC");
BENCHMARK_CAPTURE(BM_ProcessSpell, national_APC, Layout::National, "APC");
BENCHMARK_CAPTURE(BM_ProcessSpell, national_NAC, Layout::National, "NAC");

double Percent(size_t part, size_t whole) {
    return whole == 0 ? 0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole);
}

double Per(size_t part, size_t whole) {
    return whole == 0 ? 0 : static_cast<double>(part) / static_cast<double>(whole);
}

// What the workloads that ran hold, and what the plug-in made of them.
void DescribeWorkloads() {
    for (Layout layout : {Layout::Heavy, Layout::National}) {
        const Corpus& corpus = Shared(layout);
        const testing::DataSetSummary& d = corpus.dataSet->summary();
        if (corpus.workloads.empty()) {
            continue;
        }
        std::printf(
            "%s data set (seed %u): %d code lists named by rules (%d to %d codes, median %d), "
            "%d rules (%d trigger), %d APC and %d NAC trigger rows\n",
            LayoutName(layout), corpus.dataSet->shape().seed, d.codeLists, d.smallestList,
            d.largestList, d.medianList, d.triggerRules + d.outcomeRules, d.triggerRules,
            d.apcTriggerRows, d.nacTriggerRows);
        for (const auto& [group, w] : corpus.workloads) {
            const testing::WorkloadCounts& c = w.counts;
            const testing::ResponseTally& t = w.tally;
            std::printf(
                "  %s: %zu spells, %.2f episodes a spell, %.2f diagnoses and %.2f procedures "
                "(+%.2f qualifiers) an episode; of the episodes %.1f %% with a service line, "
                "%.1f %% failed, %.1f %% lacking a field a rule reads\n",
                group.c_str(), c.spells, Per(c.episodes, c.spells), Per(c.diagnoses, c.episodes),
                Per(c.procedures, c.episodes), Per(c.qualifiers, c.episodes),
                Percent(t.withServiceLine, t.episodes), Percent(t.failed, t.episodes),
                Percent(t.lackingField, t.episodes));
        }
    }
}

}  // namespace
}  // namespace korvel

// --data_seed=N: the seed of both generated data sets (default: each one's
// own); --spell_seed=N: the seed of the spells (default 11; NAC takes N + 1).
int main(int argc, char** argv) {
    korvel::dataSeed = korvel::bench::TakeNumberOption(argc, argv, "data_seed");
    korvel::spellSeed = korvel::bench::TakeNumberOption(argc, argv, "spell_seed").value_or(11);
    return korvel::bench::RunWithRatios(
        argc, argv, korvel::bench::RatioReporter("median"), [](const auto& ratios) {
            korvel::DescribeWorkloads();
            std::printf(
                "\nCS_Process per spell: ratio to the JSON floor, episodes per second, "
                "heap allocations (of which operator new):\n");
            for (const char* name : {"heavy_APC", "heavy_NAC", "national_APC", "national_NAC"}) {
                const std::string process = std::string("BM_ProcessSpell/") + name;
                const auto ratio = ratios.Ratio(process, std::string("BM_JsonFloor/") + name);
                const auto rate = ratios.Counter(process, "episodes_per_second");
                const auto heap = ratios.Counter(process, "allocs_per_spell");
                const auto news = ratios.Counter(process, "news_per_spell");
                if (!rate || !heap || !news) {
                    continue;
                }
                std::printf("  %-13s %7.1fx %10.0f episodes/s %9.1f (%.1f) allocations/spell\n",
                            name, ratio.value_or(0), *rate, *heap, *news);
            }
        });
}
