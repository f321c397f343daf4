#include "engine/code_to_group_lookup.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "base/field_catalogue.h"
#include "base/same_text.h"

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

// An index for a value that has no position: a single-value field's text, or
// a distinct code of a sum.
constexpr size_t kNoIndex = SIZE_MAX;

// The witness of the plain evaluation: hears nothing, costs nothing.
struct NoWitness {
    void ReadValue(std::string_view /*field*/, const std::string* /*value*/) {}
    void ReadList(std::string_view /*field*/, const Values* /*values*/, size_t /*begin*/,
                  size_t /*end*/) {}
    void ReadMissingCompanion(std::string_view /*field*/, std::string_view /*suffix*/) {}
    void Count(std::string_view /*field*/, size_t /*index*/, const std::string& /*code*/,
               int32_t /*value*/) {}
    void Restart() {}
    void Stop(std::string_view /*field*/, size_t /*index*/, const std::string& /*code*/) {}
    void Total(int64_t /*total*/) {}
};

// The witness of a traced evaluation: writes what it hears into evidence.
class EvidenceWitness {
  public:
    explicit EvidenceWitness(ConditionEvidence& evidence) : evidence_(evidence) {}

    void ReadValue(std::string_view field, const std::string* value) {
        ConditionEvidence::Read& read = evidence_.read.emplace_back();
        read.field = field;
        read.single = true;
        read.present = value != nullptr;
        read.first = 0;
        if (value != nullptr) {
            read.values.push_back(*value);
        }
    }
    // A list field's values [begin, end) as walked; null values: absent.
    void ReadList(std::string_view field, const Values* values, size_t begin, size_t end) {
        ConditionEvidence::Read& read = evidence_.read.emplace_back();
        read.field = field;
        read.present = values != nullptr;
        read.first = begin + 1;
        if (values != nullptr) {
            read.values.assign(values->begin() + static_cast<std::ptrdiff_t>(begin),
                               values->begin() + static_cast<std::ptrdiff_t>(end));
        }
    }
    void ReadMissingCompanion(std::string_view field, std::string_view suffix) {
        ConditionEvidence::Read& read = evidence_.read.emplace_back();
        read.field = std::string(field) + std::string(suffix);
    }
    void Count(std::string_view field, size_t index, const std::string& code, int32_t value) {
        evidence_.counted.push_back(ConditionEvidence::Counted{
            std::string(field), index == kNoIndex ? 0 : index + 1, code, value});
    }
    // A chain broke: what it had gathered no longer counts.
    void Restart() { evidence_.counted.clear(); }
    void Stop(std::string_view field, size_t index, const std::string& code) {
        evidence_.stop = ConditionEvidence::Counted{std::string(field), index + 1, code, 0};
    }
    void Total(int64_t total) { evidence_.total = total; }

  private:
    ConditionEvidence& evidence_;
};

}  // namespace

void CodeToGroupLookup::Reset() {
    approach_ = nullptr;
    site_ = nullptr;
}

bool CodeToGroupLookup::Init(const ReferenceData& store) {
    Reset();
    const ValueList* approach = store.FindList("Approach");
    if (approach == nullptr) {
        return false;
    }
    const ValueList* site = store.FindList("Site");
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

bool CodeToGroupLookup::Evaluate(EpisodeRecord& episode, const Rule* rule,
                                 GroupingObserver& observer) const {
    if (rule == nullptr || approach_ == nullptr) {
        return false;
    }
    for (const Condition& condition : rule->conditions) {
        ConditionEvidence evidence;
        evidence.firstError = episode.errors.size();
        EvidenceWitness witness(evidence);
        const bool holds = EvaluateConditionWith(episode, condition, witness);
        observer.ConditionDecided(episode, condition, holds, evidence);
        if (!holds) {
            return false;
        }
    }
    return true;
}

bool CodeToGroupLookup::EvaluateCondition(EpisodeRecord& episode,
                                          const Condition& condition) const {
    NoWitness witness;
    return EvaluateConditionWith(episode, condition, witness);
}

template <typename Witness>
bool CodeToGroupLookup::EvaluateConditionWith(EpisodeRecord& episode, const Condition& condition,
                                              Witness& witness) const {
    if (condition.kind == ConditionKind::True) {
        return true;
    }
    // Every other kind tests codes against a list; without one nothing holds.
    if (condition.list == nullptr) {
        return false;
    }
    switch (condition.kind) {
        case ConditionKind::DataItemInList:
            return DataItemInList(episode, condition, witness);
        case ConditionKind::NestedDataItemInList:
            return NestedDataItemInList(episode, condition, witness);
        case ConditionKind::DGVPInList:
            return DgvpInList(episode, condition, witness);
        case ConditionKind::NestedDGVPInList:
            return NestedDgvpInList(episode, condition, witness);
        case ConditionKind::SumListValues:
            return SumListValues(episode, condition, witness);
        case ConditionKind::SumDistinctValues:
            return SumDistinctValues(episode, condition, witness);
        case ConditionKind::RelDataItemInList:
            return RelDataItemInList(episode, condition, witness);
        case ConditionKind::AllDataItemInList:
            return AllDataItemInList(episode, condition, witness);
        case ConditionKind::NextDataItemInList:
            return NextDataItemInList(episode, condition, witness);
        case ConditionKind::True:
            break;
    }
    return false;
}

template <typename Witness>
bool CodeToGroupLookup::AnyInRange(const std::string& field, const std::vector<std::string>& values,
                                   const Condition& condition, Witness& witness) {
    const ValueList& list = *condition.list;
    const IndexRange range = RangeOf(condition, values.size());
    witness.ReadList(field, &values, range.begin, range.end);
    for (size_t i = range.begin; i < range.end; ++i) {
        const auto it = list.find(values[i]);
        if (it != list.end()) {
            witness.Count(field, i, values[i], it->second);
            return true;
        }
    }
    return false;
}

template <typename Witness>
bool CodeToGroupLookup::DataItemInList(EpisodeRecord& episode, const Condition& condition,
                                       Witness& witness) {
    switch (FieldCatalogue::KindOf(condition.dataItem)) {
        case FieldKind::Single: {
            const std::string* value = episode.FindValue(condition.dataItem);
            witness.ReadValue(condition.dataItem, value);
            if (value == nullptr) {
                AddMissingFieldError(episode, kMissingField, condition.dataItem);
                return false;
            }
            const auto it = condition.list->find(*value);
            if (it == condition.list->end()) {
                return false;
            }
            witness.Count(condition.dataItem, kNoIndex, *value, it->second);
            return true;
        }
        case FieldKind::List: {
            const Values* values = episode.FindList(condition.dataItem);
            if (values == nullptr) {
                witness.ReadList(condition.dataItem, nullptr, 0, 0);
                return false;
            }
            return AnyInRange(condition.dataItem, *values, condition, witness);
        }
        case FieldKind::None:
            break;
    }
    return false;
}

template <typename Witness>
bool CodeToGroupLookup::NestedDataItemInList(const EpisodeRecord& episode,
                                             const Condition& condition, Witness& witness) const {
    const Values* values = episode.FindList(condition.dataItem);
    if (values == nullptr) {
        witness.ReadList(condition.dataItem, nullptr, 0, 0);
        return false;
    }
    const ValueList& list = *condition.list;
    const int32_t threshold = condition.threshold;
    LevelSet levels;
    bool open = false;
    const IndexRange range = RangeOf(condition, values->size());
    witness.ReadList(condition.dataItem, values, range.begin, range.end);
    for (size_t i = range.begin; i < range.end; ++i) {
        const std::string& value = (*values)[i];
        bool settled = false;
        if (open) {
            if (IsSupplementary(value)) {
                const auto it = list.find(value);
                if (it != list.end() && it->second <= threshold) {
                    levels.Insert(it->second);
                    witness.Count(condition.dataItem, i, value, it->second);
                }
                settled = true;
            } else {
                levels.Clear();
                witness.Restart();
                open = false;
            }
        }
        if (!settled) {
            const auto it = list.find(value);
            if (it != list.end() && it->second == 1) {
                levels.Insert(1);
                witness.Count(condition.dataItem, i, value, 1);
                open = true;
            }
        }
        if (threshold >= 0 && levels.Size() >= static_cast<size_t>(threshold)) {
            witness.Total(static_cast<int64_t>(levels.Size()));
            return true;
        }
    }
    witness.Total(static_cast<int64_t>(levels.Size()));
    return false;
}

template <typename Witness>
bool CodeToGroupLookup::DgvpInList(EpisodeRecord& episode, const Condition& condition,
                                   Witness& witness) {
    const std::string* dgvp = episode.FindValue(kDgvp);
    witness.ReadValue(kDgvp, dgvp);
    if (dgvp == nullptr) {
        AddMissingFieldError(episode, kMissingDgvp, condition.dataItem);
        return false;
    }
    const auto it = condition.list->find(*dgvp);
    if (it == condition.list->end()) {
        return false;
    }
    witness.Count(kDgvp, kNoIndex, *dgvp, it->second);
    return true;
}

template <typename Witness>
bool CodeToGroupLookup::NestedDgvpInList(EpisodeRecord& episode, const Condition& condition,
                                         Witness& witness) const {
    const std::string* dgvp = episode.FindValue(kDgvp);
    const Values* procedures = episode.FindList(kProcedure);
    witness.ReadValue(kDgvp, dgvp);
    if (dgvp == nullptr || procedures == nullptr) {
        if (procedures == nullptr) {
            witness.ReadList(kProcedure, nullptr, 0, 0);
        }
        AddMissingFieldError(episode, kMissingDgvp, condition.dataItem);
        return false;
    }
    const ValueList& list = *condition.list;
    // 64 bits: a level of INT32_MAX may still be followed by one more step.
    int64_t counter = 1;
    bool seen = false;
    const IndexRange range = RangeOf(condition, procedures->size());
    witness.ReadList(kProcedure, procedures, range.begin, range.end);
    for (size_t i = range.begin; i < range.end; ++i) {
        const std::string& value = (*procedures)[i];
        const bool isDgvp = SameText(value, *dgvp);
        if (isDgvp) {
            if (seen) {
                witness.Stop(kProcedure, i, value);
                witness.Total(counter - 1);
                return false;
            }
            seen = true;
        }
        bool settled = false;
        if (counter >= 2) {
            if (IsSupplementary(value)) {
                const auto it = list.find(value);
                if (it != list.end() && it->second == counter) {
                    witness.Count(kProcedure, i, value, it->second);
                    ++counter;
                }
                settled = true;
            } else {
                witness.Restart();
                counter = 1;
            }
        }
        if (!settled && counter == 1 && isDgvp) {
            const auto it = list.find(value);
            if (it != list.end() && it->second == 1) {
                witness.Count(kProcedure, i, value, 1);
                counter = 2;
            }
        }
        if (counter > condition.threshold) {
            witness.Total(counter - 1);
            return true;
        }
    }
    witness.Total(counter - 1);
    return false;
}

template <typename Witness>
bool CodeToGroupLookup::SumListValues(const EpisodeRecord& episode, const Condition& condition,
                                      Witness& witness) {
    const Values* values = episode.FindList(condition.dataItem);
    if (values == nullptr) {
        witness.ReadList(condition.dataItem, nullptr, 0, 0);
        return false;
    }
    const ValueList& list = *condition.list;
    // The sum wraps as a 32-bit two's complement number.
    uint32_t sum = 0;
    const IndexRange range = RangeOf(condition, values->size());
    witness.ReadList(condition.dataItem, values, range.begin, range.end);
    for (size_t i = range.begin; i < range.end; ++i) {
        const auto it = list.find((*values)[i]);
        if (it != list.end()) {
            witness.Count(condition.dataItem, i, (*values)[i], it->second);
            sum += static_cast<uint32_t>(it->second);
        }
    }
    witness.Total(static_cast<int32_t>(sum));
    return static_cast<int32_t>(sum) >= condition.threshold;
}

template <typename Witness>
bool CodeToGroupLookup::SumDistinctValues(const EpisodeRecord& episode, const Condition& condition,
                                          Witness& witness) {
    const Values* values = episode.FindList(condition.dataItem);
    if (values == nullptr) {
        witness.ReadList(condition.dataItem, nullptr, 0, 0);
        return false;
    }
    const ValueList& list = *condition.list;
    // Each distinct code of the list has one entry, so the entries found
    // identify the distinct texts; texts not in the list add nothing anyway.
    using Entry = const ValueList::value_type*;
    boost::container::small_vector<Entry, 32> found;
    const IndexRange range = RangeOf(condition, values->size());
    witness.ReadList(condition.dataItem, values, range.begin, range.end);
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
            witness.Count(condition.dataItem, kNoIndex, found[i]->first, found[i]->second);
            sum += static_cast<uint32_t>(found[i]->second);
        }
    }
    witness.Total(static_cast<int32_t>(sum));
    return static_cast<int32_t>(sum) >= condition.threshold;
}

template <typename Witness>
const std::vector<std::string>* CodeToGroupLookup::TriggerList(const EpisodeRecord& episode,
                                                               const Condition& condition,
                                                               size_t& firstAfter,
                                                               Witness& witness) {
    if (FieldCatalogue::KindOf(condition.dataItem) != FieldKind::List) {
        return nullptr;
    }
    const Values* values = episode.FindList(condition.dataItem);
    if (values == nullptr) {
        witness.ReadList(condition.dataItem, nullptr, 0, 0);
        return nullptr;
    }
    const std::string* gateField = episode.FindValue(kGateTriggerField);
    witness.ReadValue(kGateTriggerField, gateField);
    const std::string_view gate = gateField == nullptr ? std::string_view() : *gateField;
    if (!SameText(gate, condition.dataItem)) {
        return nullptr;
    }
    const std::string* gatePosition = episode.FindValue(kGateTriggerPos);
    witness.ReadValue(kGateTriggerPos, gatePosition);
    const std::optional<int32_t> triggerIndex = ParseTriggerIndex(gatePosition);
    if (!triggerIndex) {
        return nullptr;
    }
    firstAfter = FirstAfterTrigger(*triggerIndex);
    return values;
}

template <typename Witness>
bool CodeToGroupLookup::RelDataItemInList(const EpisodeRecord& episode, const Condition& condition,
                                          Witness& witness) const {
    size_t first = 0;
    const Values* values = TriggerList(episode, condition, first, witness);
    if (values == nullptr) {
        return false;
    }
    witness.ReadList(condition.dataItem, values, std::min(first, values->size()), values->size());
    const ValueList& list = *condition.list;
    for (size_t i = first; i < values->size(); ++i) {
        const std::string& value = (*values)[i];
        if (!IsSupplementary(value)) {
            witness.Stop(condition.dataItem, i, value);
            return false;
        }
        const auto it = list.find(value);
        if (it != list.end()) {
            witness.Count(condition.dataItem, i, value, it->second);
            return true;
        }
    }
    return false;
}

template <typename Witness>
bool CodeToGroupLookup::AllDataItemInList(EpisodeRecord& episode, const Condition& condition,
                                          Witness& witness) {
    if (FieldCatalogue::KindOf(condition.dataItem) != FieldKind::List) {
        return DataItemInList(episode, condition, witness);
    }
    const Values* values = episode.FindList(condition.dataItem);
    if (values != nullptr) {
        if (AnyInRange(condition.dataItem, *values, condition, witness)) {
            return true;
        }
    } else {
        witness.ReadList(condition.dataItem, nullptr, 0, 0);
    }
    const auto old = episode.lists.find(condition.dataItem, kOldSuffix);
    if (old == episode.lists.end()) {
        witness.ReadMissingCompanion(condition.dataItem, kOldSuffix);
        return false;
    }
    return AnyInRange(old->first, old->second, condition, witness);
}

template <typename Witness>
bool CodeToGroupLookup::NextDataItemInList(const EpisodeRecord& episode, const Condition& condition,
                                           Witness& witness) {
    size_t next = 0;
    const Values* values = TriggerList(episode, condition, next, witness);
    if (values == nullptr) {
        return false;
    }
    if (next >= values->size()) {
        witness.ReadList(condition.dataItem, values, values->size(), values->size());
        return false;
    }
    witness.ReadList(condition.dataItem, values, next, next + 1);
    const auto it = condition.list->find((*values)[next]);
    if (it == condition.list->end()) {
        return false;
    }
    witness.Count(condition.dataItem, next, (*values)[next], it->second);
    return true;
}

void CodeToGroupLookup::AddMissingFieldError(EpisodeRecord& episode, std::string_view message,
                                             const std::string& dataItem) {
    episode.AddMessage(dataItem, message, dataItem);
}

}  // namespace korvel
