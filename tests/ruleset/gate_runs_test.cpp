#include "ruleset/gate_runs.h"

#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace korvel {
namespace {

// Runs as the plan lays them out: per class an offset from the run's start,
// one past the last class, then each class's gate ids.
struct LaidOut {
    std::vector<uint32_t> entries;
    std::vector<uint32_t> starts;
    std::vector<std::vector<std::vector<uint32_t>>> gates;  // per run, per class
};

LaidOut RandomRuns(std::mt19937& random, uint32_t classes, uint32_t gateLimit, int runs) {
    LaidOut out;
    for (int r = 0; r < runs; ++r) {
        std::vector<std::vector<uint32_t>> perClass(classes);
        for (auto& gates : perClass) {
            const auto count = std::uniform_int_distribution<int>(0, 12)(random);
            for (int g = 0; g < count; ++g) {
                gates.push_back(std::uniform_int_distribution<uint32_t>(0, gateLimit - 1)(random));
            }
        }
        const auto begin = static_cast<uint32_t>(out.entries.size());
        uint32_t at = classes + 1;
        for (const auto& gates : perClass) {
            out.entries.push_back(at);
            at += static_cast<uint32_t>(gates.size());
        }
        out.entries.push_back(at);
        for (const auto& gates : perClass) {
            out.entries.insert(out.entries.end(), gates.begin(), gates.end());
        }
        out.starts.push_back(begin);
        out.gates.push_back(perClass);
    }
    return out;
}

std::vector<uint32_t> Visited(const GateRuns& runs, uint32_t run, uint32_t positionClass) {
    std::vector<uint32_t> visited;
    runs.ForEach(run, positionClass, [&](uint32_t gate) { visited.push_back(gate); });
    return visited;
}

TEST(GateRuns, EitherWidthVisitsTheGatesOfEachRunAndClass) {
    struct Case {
        const char* name;
        uint32_t gateLimit;
        GateRuns::Width width;
        bool narrow;
    };
    const Case cases[] = {
        {"small plan", 1400, GateRuns::Width::Narrowest, true},
        {"small plan kept wide", 1400, GateRuns::Width::Wide, false},
        {"ids past 16 bits", 200000, GateRuns::Width::Narrowest, false},
    };
    for (const Case& c : cases) {
        std::mt19937 random(7);
        for (const uint32_t classes : {1u, 3u, 8u}) {
            const LaidOut laidOut = RandomRuns(random, classes, c.gateLimit, 300);
            const GateRuns runs(laidOut.entries, c.width);
            EXPECT_EQ(runs.Narrow(), c.narrow) << c.name;
            for (size_t r = 0; r < laidOut.starts.size(); ++r) {
                for (uint32_t k = 0; k < classes; ++k) {
                    EXPECT_EQ(Visited(runs, laidOut.starts[r], k), laidOut.gates[r][k])
                        << c.name << ", run " << r << ", class " << k;
                }
            }
        }
    }
}

TEST(GateRuns, LongRunsStayWide) {
    // One run whose offsets pass 16 bits, though every gate id fits.
    std::vector<uint32_t> entries = {2, 2 + 70000};
    entries.resize(2 + 70000, 5);
    const GateRuns runs(entries);
    EXPECT_FALSE(runs.Narrow());
    EXPECT_EQ(Visited(runs, 0, 0).size(), 70000u);
}

}  // namespace
}  // namespace korvel
