// Spells per second through the plug-in's process export, on the generated
// rule set, against the "JSON floor": parsing the same requests and writing
// the same responses with RapidJSON alone, in the same run.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <korvel/korvel.h>
#include <rapidjson/document.h>
#include <rapidjson/writer.h>

#include "generated_data_set.h"
#include "protocol/bounded_output.h"
#include "ratio_reporter.h"
#include "support/data_dir_builder.h"

namespace korvel {
namespace {

constexpr size_t kSpells = 256;
constexpr size_t kBufferSize = 1 << 20;

// One mode's requests and the responses the plug-in gave them.
struct Workload {
    std::vector<std::string> requests;
    std::vector<std::string> responses;
    size_t episodes = 0;
};

// The prepared plug-in and a workload per mode, built once.
struct Setup {
    bench::GeneratedDataSet dataSet;
    std::unique_ptr<testing::DataDir> dir;
    std::vector<char> buffer = std::vector<char>(kBufferSize);
    std::map<std::string, Workload> workloads;
    bool ready = false;

    Setup() {
        dir = std::make_unique<testing::DataDir>(dataSet.files());
        const std::string key(testing::kTestKey);
        ready = CS_SetDataFileKey(key.c_str()) && CS_Prepare(dir->path().c_str());
        // Admitted spells of 1 to 8 episodes; consultations of one episode.
        Add("APC", 11, [](size_t s) { return 1 + s % 8; });
        Add("NAC", 12, [](size_t) { return size_t{1}; });
    }

    template <typename EpisodeCount>
    void Add(const std::string& group, uint32_t seed, EpisodeCount episodeCount) {
        Workload& workload = workloads[group];
        for (size_t s = 0; s < kSpells; ++s) {
            const size_t count = episodeCount(s);
            std::string spellId(1, 'S');
            spellId += std::to_string(s + 1);
            workload.requests.push_back(bench::GeneratedDataSet::SpellRequest(
                group, spellId, dataSet.Episodes(seed + static_cast<uint32_t>(s), count)));
            workload.episodes += count;
            const int32_t length =
                CS_Process(0, workload.requests.back().c_str(), buffer.data(), buffer.size());
            if (length <= 0 || static_cast<size_t>(length) > buffer.size()) {
                ready = false;
                workload.responses.emplace_back();
                continue;
            }
            workload.responses.emplace_back(buffer.data(), static_cast<size_t>(length));
        }
    }
};

Setup& Shared() {
    static Setup setup;
    return setup;
}

const Workload* Prepared(benchmark::State& state, const char* group) {
    Setup& setup = Shared();
    if (!setup.ready) {
        state.SkipWithError("the generated data set did not prepare");
        return nullptr;
    }
    return &setup.workloads.at(group);
}

void Count(benchmark::State& state, const Workload& workload) {
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.counters["episodes_per_spell"] = benchmark::Counter(
        static_cast<double>(workload.episodes) / static_cast<double>(workload.requests.size()));
}

// The floor: parse the request into a document, and write the response the
// plug-in gave (parsed beforehand) with the compact writer into the same kind
// of bounded buffer.
void BM_JsonFloor(benchmark::State& state, const char* group) {
    const Workload* workload = Prepared(state, group);
    if (workload == nullptr) {
        return;
    }
    std::vector<rapidjson::Document> responses(workload->responses.size());
    for (size_t i = 0; i < responses.size(); ++i) {
        responses[i].Parse(workload->responses[i].c_str());
    }
    std::vector<char>& buffer = Shared().buffer;
    size_t i = 0;
    for (auto _ : state) {
        const size_t s = i++ % workload->requests.size();
        rapidjson::Document request;
        request.Parse(workload->requests[s].c_str());
        benchmark::DoNotOptimize(request.HasParseError());
        BoundedOutput output(buffer.data(), buffer.size());
        rapidjson::Writer<BoundedOutput> writer(output);
        responses[s].Accept(writer);
        benchmark::DoNotOptimize(output.Count());
    }
    Count(state, *workload);
}
BENCHMARK_CAPTURE(BM_JsonFloor, APC, "APC");
BENCHMARK_CAPTURE(BM_JsonFloor, NAC, "NAC");

// The whole export: read, validate, group and answer one spell.
void BM_ProcessSpell(benchmark::State& state, const char* group) {
    const Workload* workload = Prepared(state, group);
    if (workload == nullptr) {
        return;
    }
    std::vector<char>& buffer = Shared().buffer;
    size_t i = 0;
    for (auto _ : state) {
        const std::string& request = workload->requests[i++ % workload->requests.size()];
        benchmark::DoNotOptimize(CS_Process(0, request.c_str(), buffer.data(), buffer.size()));
    }
    Count(state, *workload);
}
BENCHMARK_CAPTURE(BM_ProcessSpell, APC, "APC");
BENCHMARK_CAPTURE(BM_ProcessSpell, NAC, "NAC");

}  // namespace
}  // namespace korvel

int main(int argc, char** argv) {
    return korvel::bench::RunWithRatios(
        argc, argv, korvel::bench::RatioReporter("mean"), [](const auto& ratios) {
            std::printf("CS_Process against the JSON floor (time per spell):\n");
            ratios.PrintRatio("BM_ProcessSpell/APC", "BM_JsonFloor/APC", "APC");
            ratios.PrintRatio("BM_ProcessSpell/NAC", "BM_JsonFloor/NAC", "NAC");
        });
}
