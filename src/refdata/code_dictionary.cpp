#include "refdata/code_dictionary.h"

#include <string_view>
#include <vector>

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
    std::vector<std::string_view> codes;
    codes.reserve(list.size());
    for (const auto& entry : list) {
        codes.push_back(entry.first);
    }
    numbers_.AddAll(
        codes.size(), [&codes](size_t i) { return codes[i]; },
        [this, &codes](uint32_t& found, size_t i) {
            if (found == 0) {
                text_.append(codes[i]);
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
