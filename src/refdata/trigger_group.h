#pragma once

#include <map>
#include <string>
#include <vector>

#include "refdata/code_lists.h"
#include "refdata/rule.h"

namespace korvel {

// A candidate result of a trigger: the service line its rule selects.
struct TriggerOutcome {
    std::string serviceLine;
    std::string detail;
    const Rule* rule = nullptr;
};

// A trigger rule guarding its outcomes, in file order.
struct TriggerGroup {
    const Rule* trigger = nullptr;
    std::vector<TriggerOutcome> outcomes;
};

// Group key -> trigger groups, iterated in ascending byte order of the keys.
using GroupKeyMap = std::map<std::string, std::vector<TriggerGroup>>;
// Variant -> group keys, and scope -> variants.
using VariantMap = boost::unordered_map<std::string, GroupKeyMap, StringHash>;
using TriggerTable = boost::unordered_map<std::string, VariantMap, StringHash>;

}  // namespace korvel
