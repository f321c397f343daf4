#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <memory_resource>
#include <vector>

namespace korvel {

// Memory for the nodes of one reference table: allocation takes the next bytes
// of a block, freeing a single node does nothing, and Rewind() makes all of it
// free at once. The blocks are kept for the next fill of the table, so a
// reload neither frees a million nodes one by one nor asks the system for
// fresh pages; blocks that the last fill did not reach are given back, so the
// arena holds about what one load needs.
class NodeArena final : public std::pmr::memory_resource {
  public:
    NodeArena() = default;
    ~NodeArena() override;
    NodeArena(const NodeArena&) = delete;
    NodeArena& operator=(const NodeArena&) = delete;

    // Everything allocated so far becomes invalid; nothing may refer to it.
    void Rewind();

  private:
    void* do_allocate(std::size_t bytes, std::size_t alignment) override;
    void do_deallocate(void*, std::size_t, std::size_t) override {}
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
        return this == &other;
    }

    struct Free {
        void operator()(std::byte* memory) const { std::free(memory); }
    };
    struct Block {
        std::unique_ptr<std::byte[], Free> memory;
        std::size_t size = 0;
    };

    std::vector<Block> blocks_;
    std::size_t current_ = 0;  // the block being filled
    std::size_t used_ = 0;     // bytes of it handed out
};

}  // namespace korvel
