#pragma once

#include <cstdint>
#include <functional>
#include <memory_resource>
#include <string>
#include <string_view>
#include <utility>

#include <boost/container_hash/hash.hpp>
#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>
#include <boost/unordered_map.hpp>

#include "base/same_text.h"

namespace korvel {

// Hashes a code or a name as bytes. Transparent, so that a table keyed by
// std::string is probed with a std::string_view without building a string.
struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
        return boost::hash_range(text.begin(), text.end());
    }
};

// Exact byte comparison, transparent like StringHash.
struct StringEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept {
        return SameText(a, b);
    }
};

// The store's tables take their memory from arenas of the store (see
// ArenaTable); a container made with no allocator uses the heap.
template <typename T>
using TableAllocator = std::pmr::polymorphic_allocator<T>;

// A hash map keyed by exact byte strings, whose entries stay where they are
// while it grows (other tables keep pointers to them during a load).
template <typename Mapped>
using StringMap = boost::unordered_map<std::string, Mapped, StringHash, StringEqual,
                                       TableAllocator<std::pair<const std::string, Mapped>>>;

// The code tables that every episode probes are open-addressing tables: the
// keys lie in one array, so a probe touches a cache line or two instead of
// following node pointers. Their entries stay put once loading is done.
template <typename Mapped>
using FlatStringMap =
    boost::unordered_flat_map<std::string, Mapped, StringHash, StringEqual,
                              TableAllocator<std::pair<const std::string, Mapped>>>;

// One validation list: the valid codes, matched exactly.
using CodeSet =
    boost::unordered_flat_set<std::string, StringHash, StringEqual, TableAllocator<std::string>>;

// One list of Lists: code -> integer value (-1 where the file gave none).
using ValueList = FlatStringMap<int32_t>;

// Service line -> programme of care, or service line -> output code.
using ServiceLineMap = FlatStringMap<std::string>;

}  // namespace korvel
