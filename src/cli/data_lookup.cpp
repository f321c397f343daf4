#include "cli/data_lookup.h"

#include <algorithm>
#include <map>
#include <string_view>
#include <vector>

#include "cli/exit_status.h"
#include "refdata/load_error.h"
#include "refdata/reference_data.h"

namespace korvel::cli {

namespace {

// How many codes of a list are shown, in byte order.
constexpr size_t kFirstCodes = 8;
// How many rules of a like name are suggested.
constexpr size_t kSuggestions = 10;

std::string Quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

std::string Codes(size_t count) {
    return std::to_string(count) + (count == 1 ? " code" : " codes");
}

// The positions and threshold a condition of this kind reads.
std::string ConditionText(const Condition& condition,
                          const std::map<const ValueList*, std::string>& listNames) {
    const auto kind = condition.kind;
    std::string text(kConditionKindNames[static_cast<size_t>(kind)]);
    if (kind == ConditionKind::True) {
        return text;
    }
    if (!condition.dataItem.empty()) {
        text += " " + condition.dataItem;
    }
    text += condition.list == nullptr ? ", no list" : ", list " + listNames.at(condition.list);
    const bool positioned = kind != ConditionKind::DGVPInList &&
                            kind != ConditionKind::RelDataItemInList &&
                            kind != ConditionKind::NextDataItemInList;
    if (positioned) {
        text += ", positions " + std::to_string(condition.firstPosition) + ".." +
                std::to_string(condition.lastPosition);
    }
    const bool counting =
        kind == ConditionKind::NestedDataItemInList || kind == ConditionKind::NestedDGVPInList ||
        kind == ConditionKind::SumListValues || kind == ConditionKind::SumDistinctValues;
    if (counting) {
        text += ", threshold " + std::to_string(condition.threshold);
    }
    return text;
}

// The first codes of a list in byte order, with their values.
std::string FirstCodes(const ValueList& list) {
    std::vector<std::pair<std::string_view, int32_t>> codes;
    codes.reserve(list.size());
    for (const auto& [code, value] : list) {
        codes.emplace_back(code, value);
    }
    const size_t shown = std::min(kFirstCodes, codes.size());
    std::partial_sort(codes.begin(), codes.begin() + static_cast<std::ptrdiff_t>(shown),
                      codes.end());
    std::string text;
    for (size_t i = 0; i < shown; ++i) {
        text +=
            (i == 0 ? "" : ", ") + Quoted(codes[i].first) + " " + std::to_string(codes[i].second);
    }
    if (codes.size() > shown) {
        text += ", ...";
    }
    return text;
}

}  // namespace

std::unique_ptr<ReferenceData> LoadForLookup(const std::string& directory, const std::string& key) {
    auto data = std::make_unique<ReferenceData>();
    data->SetDataFileKey(key);
    bool loaded = false;
    std::string why;
    try {
        loaded = data->LoadAll(directory);
    } catch (const LoadError& error) {
        why = std::string(": ") + error.what();
    }
    if (!loaded) {
        throw SetupError("the data in " + directory + " does not load" + why +
                         " (korvel data check " + directory + " shows why)");
    }
    return data;
}

std::string RuleText(const ReferenceData& data, const std::string& name) {
    const Rule* rule = data.FindRule(name);
    if (rule == nullptr) {
        std::vector<std::string> like;
        for (const auto& [other, unused] : data.ruleDefs()) {
            if (other.find(name) != std::string::npos || name.find(other) != std::string::npos) {
                like.push_back(other);
            }
        }
        std::sort(like.begin(), like.end());
        std::string message = "RuleDefs has no rule " + Quoted(name);
        if (!like.empty()) {
            message += "; rules of a like name:";
            for (size_t i = 0; i < like.size() && i < kSuggestions; ++i) {
                message += " " + like[i];
            }
        }
        throw SetupError(message);
    }
    std::map<const ValueList*, std::string> listNames;
    for (const auto& [listName, list] : data.lists()) {
        listNames.emplace(&list, listName);
    }

    std::string text = "rule " + name + ": " + std::to_string(rule->conditions.size()) +
                       (rule->conditions.size() == 1 ? " condition" : " conditions") +
                       ", all of which must hold, in order\n";
    std::map<std::string, const ValueList*> used;
    size_t number = 0;
    for (const Condition& condition : rule->conditions) {
        text += "  " + std::to_string(++number) + ". " + ConditionText(condition, listNames) + "\n";
        if (condition.list != nullptr) {
            used.emplace(listNames.at(condition.list), condition.list);
        }
    }
    if (!used.empty()) {
        text += "code lists:\n";
        for (const auto& [listName, list] : used) {
            text += "  " + listName + ": " + Codes(list->size());
            text += list->empty() ? "\n" : ": " + FirstCodes(*list) + "\n";
        }
    }

    // Where the trigger table uses it, in the order the modes walk it.
    std::vector<std::string> uses;
    std::map<std::string, const VariantMap*> scopes;
    for (const auto& [scope, variants] : data.triggerAndRulesToHrg()) {
        scopes.emplace(scope, &variants);
    }
    for (const auto& [scope, variants] : scopes) {
        std::map<std::string, const GroupKeyMap*> sorted;
        for (const auto& [variant, keys] : *variants) {
            sorted.emplace(variant, &keys);
        }
        for (const auto& [variant, keys] : sorted) {
            for (const auto& [groupKey, groups] : *keys) {
                for (const TriggerGroup& group : groups) {
                    const std::string where = scope + " " + variant + " " + groupKey;
                    if (group.trigger == rule) {
                        uses.push_back(where + ": trigger of " +
                                       std::to_string(group.outcomes.size()) + " outcome(s)");
                    }
                    for (const TriggerOutcome& outcome : group.outcomes) {
                        if (outcome.rule == rule) {
                            uses.push_back(
                                where + ": outcome -> " + outcome.serviceLine +
                                (outcome.detail.empty() ? "" : " " + Quoted(outcome.detail)));
                        }
                    }
                }
            }
        }
    }
    text += uses.empty() ? "used by no trigger row\n" : "used by the trigger rows:\n";
    for (const std::string& use : uses) {
        text += "  " + use + "\n";
    }
    return text;
}

std::string ListsText(const ReferenceData& data, const std::optional<std::string>& code) {
    std::map<std::string, const ValueList*> lists;
    for (const auto& [name, list] : data.lists()) {
        lists.emplace(name, &list);
    }
    std::map<std::string, const CodeSet*> validationLists;
    for (const auto& [name, codes] : data.validationLists()) {
        validationLists.emplace(name, &codes);
    }
    std::string text;
    if (!code) {
        text += "code lists (Lists): " + std::to_string(lists.size()) + "\n";
        for (const auto& [name, list] : lists) {
            text += "  " + name + ": " + Codes(list->size()) + "\n";
        }
        text +=
            "validation lists (ValidationLists): " + std::to_string(validationLists.size()) + "\n";
        for (const auto& [name, codes] : validationLists) {
            text += "  " + name + ": " + Codes(codes->size()) + "\n";
        }
        return text;
    }
    std::vector<std::string> found;
    for (const auto& [name, list] : lists) {
        const auto entry = list->find(*code);
        if (entry != list->end()) {
            found.push_back("  " + name + " (code list of " + Codes(list->size()) + "), value " +
                            std::to_string(entry->second) + "\n");
        }
    }
    for (const auto& [name, codes] : validationLists) {
        if (codes->find(*code) != codes->end()) {
            found.push_back("  " + name + " (validation list of " + Codes(codes->size()) + ")\n");
        }
    }
    if (found.empty()) {
        return "no list holds " + Quoted(*code) + "\n";
    }
    text = Quoted(*code) + " is in " + std::to_string(found.size()) +
           (found.size() == 1 ? " list" : " lists") + ":\n";
    for (const std::string& line : found) {
        text += line;
    }
    return text;
}

}  // namespace korvel::cli
