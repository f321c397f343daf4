// Once a thread has answered a request, answering it again allocates no heap
// memory: the records, parser and writer are reused from call to call. The
// program counts every heap allocation of the process, the plug-in's
// included, while the plug-in answers the demo spells a second time.
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/allocation_counter.h"
#include "support/data_dir_builder.h"
#include "support/demo_data.h"
#include "support/plugin_library.h"

namespace korvel::testing {
namespace {

TEST(SteadyAllocationTest, ASecondPassOverTheDemoSpellsAllocatesNothing) {
    const DataDir dir(DemoFiles());
    PluginLibrary plugin;
    ASSERT_TRUE(plugin.CS_SetDataFileKey(std::string(kTestKey).c_str()));
    ASSERT_TRUE(plugin.CS_Prepare(dir.path().c_str()));
    const std::vector<std::string> requests = DemoRequests();
    ASSERT_GE(requests.size(), 50u);
    std::vector<char> buffer(1 << 20);

    std::vector<int32_t> first;
    for (const std::string& request : requests) {
        first.push_back(plugin.CS_Process(0, request.c_str(), buffer.data(), buffer.size()));
    }
    std::vector<int32_t> second(requests.size());
    AllocationCounts allocations;
    {
        const CountAllocations counting(allocations);
        for (size_t i = 0; i < requests.size(); ++i) {
            second[i] = plugin.CS_Process(0, requests[i].c_str(), buffer.data(), buffer.size());
        }
    }
    EXPECT_EQ(allocations.heap, 0u);
    EXPECT_EQ(second, first);
}

}  // namespace
}  // namespace korvel::testing
