#include "refdata/code_dictionary.h"

#include <algorithm>

namespace korvel {

void CodeDictionary::Clear() {
    numbers_ = CodeTable<uint32_t>();
    text_.clear();
    ends_.clear();
    listNumbers_.clear();
    lists_.clear();
}

void CodeDictionary::Add(const ValueList& list) {
    const auto begin = static_cast<uint32_t>(listNumbers_.size());
    // A list's codes lie together but their slots in the table are scattered:
    // each slot is fetched a few codes ahead of its probe, so that the cache
    // misses overlap.
    constexpr size_t kAhead = 8;
    pending_.clear();
    for (const auto& entry : list) {
        pending_.push_back(entry.first);
    }
    numbers_.Reserve(numbers_.size() + pending_.size());
    for (size_t i = 0; i < std::min(kAhead, pending_.size()); ++i) {
        numbers_.Prefetch(pending_[i]);
    }
    for (size_t i = 0; i < pending_.size(); ++i) {
        if (i + kAhead < pending_.size()) {
            numbers_.Prefetch(pending_[i + kAhead]);
        }
        const std::string_view code = pending_[i];
        uint32_t& found = numbers_[code];
        if (found == 0) {
            text_.append(code);
            ends_.push_back(static_cast<uint32_t>(text_.size()));
            found = static_cast<uint32_t>(ends_.size());
        }
        listNumbers_.push_back(found - 1);
    }
    lists_[&list] = Range{begin, static_cast<uint32_t>(listNumbers_.size())};
}

std::span<const uint32_t> CodeDictionary::NumbersOf(const ValueList* list) const {
    const auto found = lists_.find(list);
    if (found == lists_.end()) {
        return {};
    }
    return std::span<const uint32_t>(listNumbers_).subspan(found->second.begin,
                                                         found->second.end - found->second.begin);
}

}  // namespace korvel
