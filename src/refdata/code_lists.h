#pragma once

#include <cstdint>
#include <string>

#include <boost/functional/hash.hpp>
#include <boost/unordered_map.hpp>
#include <boost/unordered_set.hpp>

namespace korvel {

using StringHash = boost::hash<std::string>;

// One validation list: the valid codes, matched exactly.
using CodeSet = boost::unordered_set<std::string, StringHash>;

// One list of Lists: code -> integer value (-1 where the file gave none).
using ValueList = boost::unordered_map<std::string, int32_t, StringHash>;

// Service line -> programme of care, or service line -> output code.
using ServiceLineMap = boost::unordered_map<std::string, std::string, StringHash>;

}  // namespace korvel
