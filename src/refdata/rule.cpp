#include "refdata/rule.h"

#include <array>

namespace korvel {
namespace {}  // namespace

// In code order: the index of a name is its kind's code.
const std::array<std::string_view, 10> kConditionKindNames = {
    "DataItemInList",
    "NestedDataItemInList",
    "DGVPInList",
    "NestedDGVPInList",
    "True",
    "SumListValues",
    "SumDistinctValues",
    "RelDataItemInList",
    "AllDataItemInList",
    "NextDataItemInList",
};

namespace {

char UpperAscii(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (UpperAscii(a[i]) != UpperAscii(b[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool ParseConditionKind(std::string_view name, ConditionKind& kind) {
    for (size_t code = 0; code < kConditionKindNames.size(); ++code) {
        if (EqualIgnoringAsciiCase(name, kConditionKindNames[code])) {
            kind = static_cast<ConditionKind>(code);
            return true;
        }
    }
    return false;
}

}  // namespace korvel
