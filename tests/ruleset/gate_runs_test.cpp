#include "ruleset/gate_runs.h"

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace korvel {
namespace {

// A list as the plan hands it over: per class a start, one past the last
// class, and each class's distinct gate ids, in no particular order.
struct PlainList {
    std::vector<uint32_t> starts;
    std::vector<uint32_t> gates;
};

PlainList RandomList(std::mt19937& random, uint32_t classes, uint32_t gateCount) {
    PlainList list;
    // Mostly neighbouring gates (as the plan numbers them), now and then one
    // anywhere; not every gate counts every class.
    const uint32_t first = std::uniform_int_distribution<uint32_t>(0, gateCount - 1)(random);
    const int count = std::uniform_int_distribution<int>(1, 8)(random);
    std::vector<uint32_t> gates;
    for (int g = 0; g < count && first + g < gateCount; ++g) {
        gates.push_back(first + static_cast<uint32_t>(g));
    }
    if (std::bernoulli_distribution(0.3)(random)) {
        gates.push_back(std::uniform_int_distribution<uint32_t>(0, gateCount - 1)(random));
    }
    std::sort(gates.begin(), gates.end());
    gates.erase(std::unique(gates.begin(), gates.end()), gates.end());
    for (uint32_t c = 0; c < classes; ++c) {
        list.starts.push_back(static_cast<uint32_t>(list.gates.size()));
        for (const uint32_t gate : gates) {
            if (std::bernoulli_distribution(0.7)(random)) {
                list.gates.push_back(gate);
            }
        }
        std::shuffle(list.gates.begin() + list.starts.back(), list.gates.end(), random);
    }
    list.starts.push_back(static_cast<uint32_t>(list.gates.size()));
    return list;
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
            std::vector<PlainList> lists;
            for (int l = 0; l < 60; ++l) {
                lists.push_back(RandomList(random, classes, c.gateCount));
                runs.AddList(lists.back().starts, lists.back().gates);
            }
            // Runs of a few lists each, lists of neighbouring numbers often
            // together (their gates then share chunks).
            std::vector<std::vector<uint32_t>> listsOf;
            std::vector<uint32_t> names;
            for (int r = 0; r < 200; ++r) {
                std::vector<uint32_t> of;
                const int count = std::uniform_int_distribution<int>(0, 5)(random);
                auto list = std::uniform_int_distribution<uint32_t>(0, 59)(random);
                for (int i = 0; i < count; ++i) {
                    if (std::find(of.begin(), of.end(), list) == of.end()) {
                        of.push_back(list);
                    }
                    list = std::bernoulli_distribution(0.5)(random)
                               ? (list + 1) % 60
                               : std::uniform_int_distribution<uint32_t>(0, 59)(random);
                }
                names.push_back(runs.AddRun(of));
                listsOf.push_back(of);
            }
            runs.Finish();
            std::vector<uint64_t> words((c.gateCount + 63) / 64);
            for (size_t r = 0; r < names.size(); ++r) {
                for (uint32_t k = 0; k < classes; ++k) {
                    std::vector<uint32_t> expected;
                    for (const uint32_t l : listsOf[r]) {
                        expected.insert(expected.end(), lists[l].gates.begin() + lists[l].starts[k],
                                        lists[l].gates.begin() + lists[l].starts[k + 1]);
                    }
                    std::sort(expected.begin(), expected.end());
                    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());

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
