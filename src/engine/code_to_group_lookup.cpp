#include "engine/code_to_group_lookup.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "base/field_catalogue.h"

namespace korvel {

namespace {

constexpr std::string_view kDgvp = "DGVP";
constexpr std::string_view kProcedure = "Procedure";
constexpr std::string_view kGateTriggerField = "GateTriggerField";
constexpr std::string_view kGateTriggerPos = "GateTriggerPos";
constexpr std::string_view kOldSuffix = "Old";
constexpr std::string_view kMissingField = "Episode does not contain field: ";
constexpr std::string_view kMissingDgvp = "Episode does not contain field DGVP ";

using Values = std::vector<std::string>;

// The 0-based index range [begin, end) of a list of `size` values that the
// 1-based, inclusive positions first..last cover. Worked out in 64 bits so
// that no position in the data can overflow it.
struct IndexRange {
    size_t begin = 0;
    size_t end = 0;
};

IndexRange RangeOf(const Condition& condition, size_t size) {
    const int64_t first = std::max<int64_t>(condition.firstPosition, 1);
    const int64_t last = std::min<int64_t>(condition.lastPosition, static_cast<int64_t>(size));
    if (last < first) {
        return {};
    }
    return {static_cast<size_t>(first - 1), static_cast<size_t>(last)};
}

// The decimal conversion of the trigger position: optional leading white
// space, an optional sign, decimal digits, stopping at the first other
// character. Empty when there is no digit or the number leaves 32 bits.
std::optional<int32_t> ParseTriggerIndex(const std::string* text) {
    if (text == nullptr) {
        return std::nullopt;
    }
    const std::string_view s = *text;
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) {
        ++i;
    }
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    const size_t digitsStart = i;
    // The magnitude of INT32_MIN; anything above it is out of range either way.
    constexpr int64_t kLimit = int64_t{1} << 31;
    int64_t magnitude = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        magnitude = magnitude * 10 + (s[i] - '0');
        if (magnitude > kLimit) {
            return std::nullopt;
        }
        ++i;
    }
    if (i == digitsStart) {
        return std::nullopt;
    }
    const int64_t value = negative ? -magnitude : magnitude;
    if (value > INT32_MAX) {
        return std::nullopt;
    }
    return static_cast<int32_t>(value);
}

// Index of the first value after the trigger item; a negative trigger index
// makes every value follow it.
size_t FirstAfterTrigger(int32_t triggerIndex) {
    return triggerIndex < 0 ? 0 : static_cast<size_t>(triggerIndex) + 1;
}

// The distinct levels of kind 1. Few levels occur in practice, so they live
// inline and sorted; only an unusually rich list spills to the heap.
class LevelSet {
  public:
    void Insert(int32_t level) {
        auto it = std::lower_bound(levels_.begin(), levels_.end(), level);
        if (it == levels_.end() || *it != level) {
            levels_.insert(it, level);
        }
    }
    void Clear() { levels_.clear(); }
    size_t Size() const { return levels_.size(); }

  private:
    boost::container::small_vector<int32_t, 16> levels_;
};

}  // namespace

void CodeToGroupLookup::Reset() {
    approach_ = nullptr;
    site_ = nullptr;
}

bool CodeToGroupLookup::Init(const ReferenceData& store) {
    Reset();
    const ValueList* approach = store.findList("Approach");
    if (approach == nullptr) {
        return false;
    }
    const ValueList* site = store.findList("Site");
    if (site == nullptr) {
        return false;
    }
    approach_ = approach;
    site_ = site;
    return true;
}

bool CodeToGroupLookup::IsSupplementary(const std::string& code) const {
    return code.empty() || approach_->find(code) != approach_->end() ||
           site_->find(code) != site_->end();
}

bool CodeToGroupLookup::Evaluate(EpisodeRecord& episode, const Rule* rule) const {
    if (rule == nullptr || approach_ == nullptr) {
        return false;
    }
    for (const Condition& condition : rule->conditions) {
        if (!EvaluateCondition(episode, condition)) {
            return false;
        }
    }
    return true;
}

bool CodeToGroupLookup::EvaluateCondition(EpisodeRecord& episode,
                                          const Condition& condition) const {
    if (condition.kind == ConditionKind::True) {
        return true;
    }
    // Every other kind tests codes against a list; without one nothing holds.
    if (condition.list == nullptr) {
        return false;
    }
    switch (condition.kind) {
        case ConditionKind::DataItemInList:
            return DataItemInList(episode, condition);
        case ConditionKind::NestedDataItemInList:
            return NestedDataItemInList(episode, condition);
        case ConditionKind::DGVPInList:
            return DgvpInList(episode, condition);
        case ConditionKind::NestedDGVPInList:
            return NestedDgvpInList(episode, condition);
        case ConditionKind::SumListValues:
            return SumListValues(episode, condition);
        case ConditionKind::SumDistinctValues:
            return SumDistinctValues(episode, condition);
        case ConditionKind::RelDataItemInList:
            return RelDataItemInList(episode, condition);
        case ConditionKind::AllDataItemInList:
            return AllDataItemInList(episode, condition);
        case ConditionKind::NextDataItemInList:
            return NextDataItemInList(episode, condition);
        case ConditionKind::True:
            break;
    }
    return false;
}

bool CodeToGroupLookup::AnyInRange(const std::vector<std::string>& values,
                                   const Condition& condition) {
    const ValueList& list = *condition.list;
    const IndexRange range = RangeOf(condition, values.size());
    for (size_t i = range.begin; i < range.end; ++i) {
        if (list.find(values[i]) != list.end()) {
            return true;
        }
    }
    return false;
}

bool CodeToGroupLookup::DataItemInList(EpisodeRecord& episode, const Condition& condition) {
    switch (FieldCatalogue::KindOf(condition.dataItem)) {
        case FieldKind::Single: {
            const std::string* value = episode.FindValue(condition.dataItem);
            if (value == nullptr) {
                AddMissingFieldError(episode, kMissingField, condition.dataItem);
                return false;
            }
            return condition.list->find(*value) != condition.list->end();
        }
        case FieldKind::List: {
            const Values* values = episode.FindList(condition.dataItem);
            return values != nullptr && AnyInRange(*values, condition);
        }
        case FieldKind::None:
            break;
    }
    return false;
}

bool CodeToGroupLookup::NestedDataItemInList(const EpisodeRecord& episode,
                                             const Condition& condition) const {
    const Values* values = episode.FindList(condition.dataItem);
    if (values == nullptr) {
        return false;
    }
    const ValueList& list = *condition.list;
    const int32_t threshold = condition.threshold;
    LevelSet levels;
    bool open = false;
    const IndexRange range = RangeOf(condition, values->size());
    for (size_t i = range.begin; i < range.end; ++i) {
        const std::string& value = (*values)[i];
        bool settled = false;
        if (open) {
            if (IsSupplementary(value)) {
                const auto it = list.find(value);
                if (it != list.end() && it->second <= threshold) {
                    levels.Insert(it->second);
                }
                settled = true;
            } else {
                levels.Clear();
                open = false;
            }
        }
        if (!settled) {
            const auto it = list.find(value);
            if (it != list.end() && it->second == 1) {
                levels.Insert(1);
                open = true;
            }
        }
        if (threshold >= 0 && levels.Size() >= static_cast<size_t>(threshold)) {
            return true;
        }
    }
    return false;
}

bool CodeToGroupLookup::DgvpInList(EpisodeRecord& episode, const Condition& condition) {
    const std::string* dgvp = episode.FindValue(kDgvp);
    if (dgvp == nullptr) {
        AddMissingFieldError(episode, kMissingDgvp, condition.dataItem);
        return false;
    }
    return condition.list->find(*dgvp) != condition.list->end();
}

bool CodeToGroupLookup::NestedDgvpInList(EpisodeRecord& episode, const Condition& condition) const {
    const std::string* dgvp = episode.FindValue(kDgvp);
    const Values* procedures = episode.FindList(kProcedure);
    if (dgvp == nullptr || procedures == nullptr) {
        AddMissingFieldError(episode, kMissingDgvp, condition.dataItem);
        return false;
    }
    const ValueList& list = *condition.list;
    // 64 bits: a level of INT32_MAX may still be followed by one more step.
    int64_t counter = 1;
    bool seen = false;
    const IndexRange range = RangeOf(condition, procedures->size());
    for (size_t i = range.begin; i < range.end; ++i) {
        const std::string& value = (*procedures)[i];
        const bool isDgvp = value == *dgvp;
        if (isDgvp) {
            if (seen) {
                return false;
            }
            seen = true;
        }
        bool settled = false;
        if (counter >= 2) {
            if (IsSupplementary(value)) {
                const auto it = list.find(value);
                if (it != list.end() && it->second == counter) {
                    ++counter;
                }
                settled = true;
            } else {
                counter = 1;
            }
        }
        if (!settled && counter == 1 && isDgvp) {
            const auto it = list.find(value);
            if (it != list.end() && it->second == 1) {
                counter = 2;
            }
        }
        if (counter > condition.threshold) {
            return true;
        }
    }
    return false;
}

bool CodeToGroupLookup::SumListValues(const EpisodeRecord& episode, const Condition& condition) {
    const Values* values = episode.FindList(condition.dataItem);
    if (values == nullptr) {
        return false;
    }
    const ValueList& list = *condition.list;
    // The sum wraps as a 32-bit two's complement number.
    uint32_t sum = 0;
    const IndexRange range = RangeOf(condition, values->size());
    for (size_t i = range.begin; i < range.end; ++i) {
        const auto it = list.find((*values)[i]);
        if (it != list.end()) {
            sum += static_cast<uint32_t>(it->second);
        }
    }
    return static_cast<int32_t>(sum) >= condition.threshold;
}

bool CodeToGroupLookup::SumDistinctValues(const EpisodeRecord& episode,
                                          const Condition& condition) {
    const Values* values = episode.FindList(condition.dataItem);
    if (values == nullptr) {
        return false;
    }
    const ValueList& list = *condition.list;
    // Each distinct code of the list has one entry, so the entries found
    // identify the distinct texts; texts not in the list add nothing anyway.
    using Entry = const ValueList::value_type*;
    boost::container::small_vector<Entry, 32> found;
    const IndexRange range = RangeOf(condition, values->size());
    for (size_t i = range.begin; i < range.end; ++i) {
        const auto it = list.find((*values)[i]);
        if (it != list.end()) {
            found.push_back(&*it);
        }
    }
    std::sort(found.begin(), found.end(), std::less<Entry>());
    uint32_t sum = 0;
    for (size_t i = 0; i < found.size(); ++i) {
        if (i == 0 || found[i] != found[i - 1]) {
            sum += static_cast<uint32_t>(found[i]->second);
        }
    }
    return static_cast<int32_t>(sum) >= condition.threshold;
}

const std::vector<std::string>* CodeToGroupLookup::TriggerList(const EpisodeRecord& episode,
                                                               const Condition& condition,
                                                               size_t& firstAfter) {
    if (FieldCatalogue::KindOf(condition.dataItem) != FieldKind::List) {
        return nullptr;
    }
    const Values* values = episode.FindList(condition.dataItem);
    if (values == nullptr) {
        return nullptr;
    }
    const std::string* gateField = episode.FindValue(kGateTriggerField);
    const std::string_view gate = gateField == nullptr ? std::string_view() : *gateField;
    if (gate != condition.dataItem) {
        return nullptr;
    }
    const std::optional<int32_t> triggerIndex =
        ParseTriggerIndex(episode.FindValue(kGateTriggerPos));
    if (!triggerIndex) {
        return nullptr;
    }
    firstAfter = FirstAfterTrigger(*triggerIndex);
    return values;
}

bool CodeToGroupLookup::RelDataItemInList(const EpisodeRecord& episode,
                                          const Condition& condition) const {
    size_t first = 0;
    const Values* values = TriggerList(episode, condition, first);
    if (values == nullptr) {
        return false;
    }
    const ValueList& list = *condition.list;
    for (size_t i = first; i < values->size(); ++i) {
        const std::string& value = (*values)[i];
        if (!IsSupplementary(value)) {
            return false;
        }
        if (list.find(value) != list.end()) {
            return true;
        }
    }
    return false;
}

bool CodeToGroupLookup::AllDataItemInList(EpisodeRecord& episode, const Condition& condition) {
    if (FieldCatalogue::KindOf(condition.dataItem) != FieldKind::List) {
        return DataItemInList(episode, condition);
    }
    const Values* values = episode.FindList(condition.dataItem);
    if (values != nullptr && AnyInRange(*values, condition)) {
        return true;
    }
    const auto old = episode.lists.find(condition.dataItem, kOldSuffix);
    return old != episode.lists.end() && AnyInRange(old->second, condition);
}

bool CodeToGroupLookup::NextDataItemInList(const EpisodeRecord& episode,
                                           const Condition& condition) {
    size_t next = 0;
    const Values* values = TriggerList(episode, condition, next);
    if (values == nullptr || next >= values->size()) {
        return false;
    }
    return condition.list->find((*values)[next]) != condition.list->end();
}

void CodeToGroupLookup::AddMissingFieldError(EpisodeRecord& episode, std::string_view message,
                                             const std::string& dataItem) {
    episode.AddMessage(dataItem, message, dataItem);
}

}  // namespace korvel
