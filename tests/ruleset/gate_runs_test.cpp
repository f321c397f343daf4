#include "ruleset/gate_runs.h"

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace korvel {
namespace {

// A run as the plan hands it over: per class a start, one past the last
// class, and each class's distinct gate ids, in no particular order.
struct PlainRun {
    std::vector<uint32_t> starts;
    std::vector<uint32_t> gates;
};

PlainRun RandomRun(std::mt19937& random, uint32_t classes, uint32_t gateCount) {
    PlainRun run;
    for (uint32_t c = 0; c < classes; ++c) {
        run.starts.push_back(static_cast<uint32_t>(run.gates.size()));
        // Mostly a few neighbouring gates (as those of one list are), now and
        // then one anywhere.
        std::vector<uint32_t> gates;
        const int lists = std::uniform_int_distribution<int>(0, 5)(random);
        for (int l = 0; l < lists; ++l) {
            const uint32_t first =
                std::uniform_int_distribution<uint32_t>(0, gateCount - 1)(random);
            const int count = std::uniform_int_distribution<int>(1, 6)(random);
            for (int g = 0; g < count && first + g < gateCount; ++g) {
                gates.push_back(first + static_cast<uint32_t>(g));
            }
        }
        std::sort(gates.begin(), gates.end());
        gates.erase(std::unique(gates.begin(), gates.end()), gates.end());
        std::shuffle(gates.begin(), gates.end(), random);
        run.gates.insert(run.gates.end(), gates.begin(), gates.end());
    }
    run.starts.push_back(static_cast<uint32_t>(run.gates.size()));
    return run;
}

TEST(GateRuns, EitherWidthMarksAndVisitsTheGatesOfEachRunAndClass) {
    struct Case {
        const char* name;
        uint32_t gateCount;
        GateRuns::Width width;
        bool narrow;
    };
    const Case cases[] = {
        {"national-sized plan", 1400, GateRuns::Width::Narrowest, true},
        {"largest narrow plan", 65536, GateRuns::Width::Narrowest, true},
        {"national-sized plan kept wide", 1400, GateRuns::Width::Wide, false},
        {"plan past 65 536 gates", 200000, GateRuns::Width::Narrowest, false},
    };
    for (const Case& c : cases) {
        std::mt19937 random(7);
        for (const uint32_t classes : {1u, 3u, 8u}) {
            GateRuns runs(c.gateCount, classes, c.width);
            EXPECT_EQ(runs.Narrow(), c.narrow) << c.name;
            std::vector<PlainRun> plain;
            std::vector<uint32_t> names;
            for (int r = 0; r < 200; ++r) {
                plain.push_back(RandomRun(random, classes, c.gateCount));
                names.push_back(runs.Add(plain.back().starts, plain.back().gates));
            }
            std::vector<uint64_t> words((c.gateCount + 63) / 64);
            for (size_t r = 0; r < plain.size(); ++r) {
                for (uint32_t k = 0; k < classes; ++k) {
                    std::vector<uint32_t> expected(plain[r].gates.begin() + plain[r].starts[k],
                                                   plain[r].gates.begin() + plain[r].starts[k + 1]);
                    std::sort(expected.begin(), expected.end());
                    std::vector<uint32_t> visited;
                    runs.ForEach(names[r], k, [&](uint32_t gate) { visited.push_back(gate); });
                    std::sort(visited.begin(), visited.end());
                    EXPECT_EQ(visited, expected) << c.name << ", run " << r << ", class " << k;

                    std::fill(words.begin(), words.end(), 0);
                    runs.Mark(names[r], k, words.data());
                    std::vector<uint32_t> marked;
                    for (size_t w = 0; w < words.size(); ++w) {
                        for (uint64_t bits = words[w]; bits != 0; bits &= bits - 1) {
                            marked.push_back(static_cast<uint32_t>(w * 64) +
                                             static_cast<uint32_t>(__builtin_ctzll(bits)));
                        }
                    }
                    EXPECT_EQ(marked, expected) << c.name << ", run " << r << ", class " << k;
                }
            }
        }
    }
}

}  // namespace
}  // namespace korvel
