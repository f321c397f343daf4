#include "refdata/code_dictionary.h"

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
    pending_.clear();
    for (const auto& entry : list) {
        pending_.push_back(entry.first);
    }
    numbers_.AddAll(
        pending_.size(), [this](size_t i) { return pending_[i]; },
        [this](uint32_t& found, size_t i) {
            if (found == 0) {
                text_.append(pending_[i]);
                ends_.push_back(static_cast<uint32_t>(text_.size()));
                found = static_cast<uint32_t>(ends_.size());
            }
            listNumbers_.push_back(found - 1);
        });
    lists_[&list] = Range{begin, static_cast<uint32_t>(listNumbers_.size())};
}

std::span<const uint32_t> CodeDictionary::NumbersOf(const ValueList* list) const {
    const auto found = lists_.find(list);
    if (found == lists_.end()) {
        return {};
    }
    return std::span<const uint32_t>(listNumbers_)
        .subspan(found->second.begin, found->second.end - found->second.begin);
}

}  // namespace korvel
