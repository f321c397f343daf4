// Once a thread has answered a request, answering it again allocates no heap
// memory: the records, parser and writer are reused from call to call. The
// program counts every operator new of the process, the plug-in's included,
// while the plug-in answers the demo spells a second time.
#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/data_dir_builder.h"
#include "support/plugin_library.h"

namespace {

std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

void* Allocate(std::size_t size) {
    if (counting.load(std::memory_order_relaxed)) {
        allocations.fetch_add(1, std::memory_order_relaxed);
    }
    if (void* memory = std::malloc(size != 0 ? size : 1)) {
        return memory;
    }
    throw std::bad_alloc();
}

void* AllocateOrNull(std::size_t size) noexcept {
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

void* operator new(std::size_t size) {
    return Allocate(size);
}
void* operator new[](std::size_t size) {
    return Allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return AllocateOrNull(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return AllocateOrNull(size);
}
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete[](void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete(void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}

namespace korvel::testing {
namespace {

const std::string kDemoDir = KORVEL_DEMO_DATA_DIR;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> DemoRequests() {
    std::istringstream lines(ReadFile(kDemoDir + "/spells.jsonl"));
    std::vector<std::string> requests;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) {
            requests.push_back(line);
        }
    }
    return requests;
}

TEST(SteadyAllocationTest, ASecondPassOverTheDemoSpellsAllocatesNothing) {
    const DataDir dir(DataFiles{
        ReadFile(kDemoDir + "/ValidationLists.csv"),
        ReadFile(kDemoDir + "/Lists.csv"),
        ReadFile(kDemoDir + "/RuleDefs.csv"),
        ReadFile(kDemoDir + "/TriggerAndRulesToHrg.csv"),
        ReadFile(kDemoDir + "/ServiceLineToNPoC.csv"),
        ReadFile(kDemoDir + "/ServiceLineToOutputCode.csv"),
    });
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
    counting = true;
    for (size_t i = 0; i < requests.size(); ++i) {
        second[i] = plugin.CS_Process(0, requests[i].c_str(), buffer.data(), buffer.size());
    }
    counting = false;
    EXPECT_EQ(allocations.load(), 0);
    EXPECT_EQ(second, first);
}

}  // namespace
}  // namespace korvel::testing
