#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "refdata/code_lists.h"

namespace korvel {

// The ten condition kinds, by the code the rule file's kind names map to.
enum class ConditionKind : int32_t {
    DataItemInList = 0,
    NestedDataItemInList = 1,
    DGVPInList = 2,
    NestedDGVPInList = 3,
    True = 4,
    SumListValues = 5,
    SumDistinctValues = 6,
    RelDataItemInList = 7,
    AllDataItemInList = 8,
    NextDataItemInList = 9,
};

// One test of a rule. list points into the store's Lists table, or is null
// when the row named no list.
struct Condition {
    ConditionKind kind = ConditionKind::True;
    std::string dataItem;
    const ValueList* list = nullptr;
    int32_t firstPosition = 1;
    int32_t lastPosition = 1;
    int16_t threshold = 0;
};

// A named rule: every condition must hold, in order.
struct Rule {
    std::vector<Condition> conditions;
};

// The kind names of RuleDefs, by kind code.
extern const std::array<std::string_view, 10> kConditionKindNames;

// Maps a kind name, ignoring ASCII letter case, to its kind.
bool ParseConditionKind(std::string_view name, ConditionKind& kind);

}  // namespace korvel
