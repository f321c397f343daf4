// Counting replacements of the global operator new and of glibc's C
// allocation functions. The C functions forward to glibc's own
// (__libc_malloc, ...), as glibc allows a program to replace them; operator
// new goes through the replaced malloc, so every heap allocation is counted
// once in AllocationCounts::heap. Nothing is counted unless a
// CountAllocations object lives.
#include "support/allocation_counter.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <new>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* memory, size_t size);
void __libc_free(void* memory);
}

namespace korvel::testing {
namespace {

AllocationCounts* counts = nullptr;

void* New(std::size_t size) {
    if (counts != nullptr) {
        ++counts->operatorNew;
    }
    if (void* memory = std::malloc(size != 0 ? size : 1)) {
        return memory;
    }
    throw std::bad_alloc();
}

void* NewAligned(std::size_t size, std::align_val_t alignment) {
    if (counts != nullptr) {
        ++counts->operatorNew;
        ++counts->heap;
    }
    const auto align = static_cast<std::size_t>(alignment);
    const std::size_t rounded = (std::max<std::size_t>(size, 1) + align - 1) / align * align;
    if (void* memory = std::aligned_alloc(align, rounded)) {
        return memory;
    }
    throw std::bad_alloc();
}

}  // namespace

CountAllocations::CountAllocations(AllocationCounts& into) {
    counts = &into;
}

CountAllocations::~CountAllocations() {
    counts = nullptr;
}

}  // namespace korvel::testing

using korvel::testing::counts;

extern "C" {

void* malloc(size_t size) {
    if (counts != nullptr) {
        ++counts->heap;
    }
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
    if (counts != nullptr) {
        ++counts->heap;
    }
    return __libc_calloc(count, size);
}

void* realloc(void* memory, size_t size) {
    if (counts != nullptr && size != 0) {
        ++counts->heap;
    }
    return __libc_realloc(memory, size);
}

void free(void* memory) {
    __libc_free(memory);
}

}  // extern "C"

void* operator new(std::size_t size) {
    return korvel::testing::New(size);
}
void* operator new[](std::size_t size) {
    return korvel::testing::New(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return korvel::testing::New(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return korvel::testing::New(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return korvel::testing::NewAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return korvel::testing::NewAligned(size, alignment);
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
void operator delete(void* memory, std::align_val_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::align_val_t) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept {
    std::free(memory);
}
