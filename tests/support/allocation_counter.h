#pragma once

#include <cstdint>

namespace korvel::testing {

// Heap allocations made while counting is on. A program that includes
// allocation_counter.cpp replaces the global operator new and the C
// allocation functions with counting ones, so the allocations of the
// plug-in loaded into it are counted too. Counting is off by default and
// meant for one thread.
struct AllocationCounts {
    uint64_t heap = 0;         // malloc, calloc, realloc and every operator new
    uint64_t operatorNew = 0;  // of which through operator new
};

// Counts the allocations made while an object lives.
class CountAllocations {
  public:
    explicit CountAllocations(AllocationCounts& into);
    ~CountAllocations();
    CountAllocations(const CountAllocations&) = delete;
    CountAllocations& operator=(const CountAllocations&) = delete;
};

}  // namespace korvel::testing
