#pragma once

#include <cstdint>
#include <functional>
#include <memory_resource>
#include <string>
#include <utility>

#include <boost/functional/hash.hpp>
#include <boost/unordered_map.hpp>
#include <boost/unordered_set.hpp>

namespace korvel {

using StringHash = boost::hash<std::string>;

// The store's tables take their nodes from arenas of the store (see
// ArenaTable); a container made with no allocator uses the heap.
template <typename T>
using TableAllocator = std::pmr::polymorphic_allocator<T>;

// A hash map keyed by exact byte strings.
template <typename Mapped>
using StringMap = boost::unordered_map<std::string, Mapped, StringHash, std::equal_to<std::string>,
                                       TableAllocator<std::pair<const std::string, Mapped>>>;

// One validation list: the valid codes, matched exactly.
using CodeSet = boost::unordered_set<std::string, StringHash, std::equal_to<std::string>,
                                     TableAllocator<std::string>>;

// One list of Lists: code -> integer value (-1 where the file gave none).
using ValueList = StringMap<int32_t>;

// Service line -> programme of care, or service line -> output code.
using ServiceLineMap = StringMap<std::string>;

}  // namespace korvel
