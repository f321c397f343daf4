// Memory running out inside the plug-in, on either route a host may take:
// the CS_ functions or the operations of the IProcessor that GetPlugin gives.
// Neither lets an exception reach the host, and the plug-in answers normally
// once memory is available again.
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/plugin_library.h"

namespace {

// While set, every allocation through operator new fails. The plug-in is
// loaded into this process, so its allocations come here as well.
bool allocationsFail = false;

void* Allocate(std::size_t size) {
    if (allocationsFail) {
        throw std::bad_alloc();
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

constexpr const char* kRequest = R"({"Group":"APC","Spell":{"Id":"S1","Episodes":[{"Id":"E1"}]}})";
constexpr const char* kUnregistered =
    R"({"Success":false,"Errors":[{"Field":"PLUGIN","Message":"Unknown grouping method, please use APC/NAC","Value":"","Index":"","Section":"episode"}],"Episodes":[{"Id":"E1","Success":false}]})";
// Longer than any text kept without allocating.
constexpr const char* kDirectory = "/nonexistent/korvel/data/directory/of/some/length/";

TEST(AllocationFailureTest, NoExceptionReachesTheHostOnEitherRoute) {
    struct Case {
        const char* name;
        // The call's result, as a number: a length, or 0/1 for a bool.
        std::function<int64_t(const PluginLibrary&, IProcessor&, char*, uint64_t)> call;
    };
    const std::vector<Case> cases = {
        {"CS_Process",
         [](const PluginLibrary& p, IProcessor&, char* buffer, uint64_t capacity) -> int64_t {
             return p.CS_Process(0, kRequest, buffer, capacity);
         }},
        {"IProcessor::Process",
         [](const PluginLibrary&, IProcessor& processor, char* buffer, uint64_t capacity)
             -> int64_t { return processor.Process(0, kRequest, buffer, capacity); }},
        {"CS_GetSchema",
         [](const PluginLibrary& p, IProcessor&, char* buffer, uint64_t capacity) -> int64_t {
             return p.CS_GetSchema(buffer, capacity);
         }},
        {"IProcessor::GetSchema",
         [](const PluginLibrary&, IProcessor& processor, char* buffer,
            uint64_t capacity) -> int64_t { return processor.GetSchema(buffer, capacity); }},
        {"CS_Prepare",
         [](const PluginLibrary& p, IProcessor&, char*, uint64_t) -> int64_t {
             return p.CS_Prepare(kDirectory);
         }},
        {"IProcessor::Prepare",
         [](const PluginLibrary&, IProcessor& processor, char*, uint64_t) -> int64_t {
             return processor.Prepare(kDirectory);
         }},
    };
    for (const Case& c : cases) {
        PluginLibrary plugin;
        ASSERT_TRUE(plugin.CS_SetDataFileKey("0123456789abcdef")) << c.name;
        IProcessor* processor = plugin.GetPlugin();
        ASSERT_NE(processor, nullptr) << c.name;

        std::vector<char> buffer(1024, 'x');
        bool thrown = false;
        int64_t result = -1;
        allocationsFail = true;
        try {
            result = c.call(plugin, *processor, buffer.data(), buffer.size());
        } catch (...) {
            thrown = true;
        }
        allocationsFail = false;
        EXPECT_FALSE(thrown) << c.name;
        EXPECT_EQ(result, 0) << c.name;

        // Nothing is left broken: the next request is answered as usual.
        EXPECT_EQ(plugin.Process(kRequest), kUnregistered) << c.name;
    }
}

}  // namespace
}  // namespace korvel::testing
