#include "refdata/node_arena.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>

#include <sys/mman.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
// Memory handed back by Rewind is poisoned, so that a reference kept past a
// reload is reported rather than read from the next load's nodes.
#define KORVEL_POISON(address, size) ASAN_POISON_MEMORY_REGION(address, size)
#define KORVEL_UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION(address, size)
#else
#define KORVEL_POISON(address, size) ((void)(address), (void)(size))
#define KORVEL_UNPOISON(address, size) ((void)(address), (void)(size))
#endif

namespace korvel {
namespace {

constexpr std::size_t kFirstBlockBytes = std::size_t{64} << 10;
// Larger blocks would only waste more of the last one.
constexpr std::size_t kLargestBlockBytes = std::size_t{4} << 20;
// Every allocation starts a cache line and fills whole lines: a packed node
// would often straddle two lines, and the lookups of rule evaluation, which
// touch one node after another, then ran some 15 % slower.
constexpr std::size_t kLineBytes = 64;
// Blocks of this size or more are laid on whole huge pages: filling one then
// takes a page fault per 2 MiB instead of one per 4 KiB, and the lists that
// fill them are written once over several megabytes at every preparation
// (the system may decline; then the block is ordinary memory).
constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

}  // namespace

NodeArena::~NodeArena() {
    for (const Block& block : blocks_) {
        KORVEL_UNPOISON(block.memory.get(), block.size);
    }
}

void* NodeArena::do_allocate(std::size_t bytes, std::size_t alignment) {
    alignment = std::max(alignment, kLineBytes);
    bytes = (bytes + kLineBytes - 1) / kLineBytes * kLineBytes;
    for (;;) {
        if (current_ < blocks_.size()) {
            Block& block = blocks_[current_];
            const auto base = reinterpret_cast<std::uintptr_t>(block.memory.get());
            const std::uintptr_t at = (base + used_ + alignment - 1) & ~(alignment - 1);
            if (at - base <= block.size && bytes <= block.size - (at - base)) {
                used_ = at - base + bytes;
                void* memory = reinterpret_cast<void*>(at);
                KORVEL_UNPOISON(memory, bytes);
                return memory;
            }
            if (current_ + 1 < blocks_.size()) {
                ++current_;
                used_ = 0;
                continue;
            }
        }
        const std::size_t doubled = blocks_.empty()
                                        ? kFirstBlockBytes
                                        : std::min(kLargestBlockBytes, blocks_.back().size * 2);
        Block block;
        block.size = std::max(doubled, bytes + alignment);
        if (block.size >= kHugePageBytes) {
            block.size = (block.size + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
            void* memory = std::aligned_alloc(kHugePageBytes, block.size);
            if (memory == nullptr) {
                throw std::bad_alloc();
            }
#if defined(MADV_HUGEPAGE)
            ::madvise(memory, block.size, MADV_HUGEPAGE);
#endif
            block.memory.reset(static_cast<std::byte*>(memory));
        } else {
            void* memory = std::malloc(block.size);
            if (memory == nullptr) {
                throw std::bad_alloc();
            }
            block.memory.reset(static_cast<std::byte*>(memory));
        }
        blocks_.push_back(std::move(block));
        current_ = blocks_.size() - 1;
        used_ = 0;
    }
}

void NodeArena::Rewind() {
    if (!blocks_.empty()) {
        // Blocks after the one being filled were not needed by the last fill.
        for (std::size_t i = current_ + 1; i < blocks_.size(); ++i) {
            KORVEL_UNPOISON(blocks_[i].memory.get(), blocks_[i].size);
        }
        blocks_.resize(current_ + 1);
        for (const Block& block : blocks_) {
            KORVEL_POISON(block.memory.get(), block.size);
        }
    }
    current_ = 0;
    used_ = 0;
}

}  // namespace korvel
