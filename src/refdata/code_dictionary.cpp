#include "refdata/code_dictionary.h"

#include <string_view>
#include <vector>

namespace korvel {

void CodeDictionary::Clear() {
    numbers_ = CodeTable<uint32_t>();
    text_.clear();
    ends_.clear();
    listNumbers_.clear();
    runs_.clear();
    lists_.clear();
}

void CodeDictionary::AddRun(const ValueList* list, std::span<const std::string_view> codes) {
    if (codes.empty()) {
        return;
    }
    const auto begin = static_cast<uint32_t>(listNumbers_.size());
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
    const auto end = static_cast<uint32_t>(listNumbers_.size());
    if (!runs_.empty() && runs_.back().list == list) {
        runs_.back().numbers.end = end;
    } else {
        runs_.push_back(Run{list, Range{begin, end}});
    }
}

void CodeDictionary::Finish() {
    lists_.clear();
    lists_.reserve(runs_.size());
    bool scattered = false;
    for (const Run& run : runs_) {
        scattered = !lists_.try_emplace(run.list, run.numbers).second || scattered;
    }
    if (scattered) {
        // Some list came in several runs: gather each list's runs, in the
        // order they came, into one.
        boost::unordered_flat_map<const ValueList*, std::vector<Range>> runsOf;
        std::vector<const ValueList*> order;
        for (const Run& run : runs_) {
            std::vector<Range>& ranges = runsOf[run.list];
            if (ranges.empty()) {
                order.push_back(run.list);
            }
            ranges.push_back(run.numbers);
        }
        std::vector<uint32_t> gathered;
        gathered.reserve(listNumbers_.size());
        lists_.clear();
        for (const ValueList* list : order) {
            const auto begin = static_cast<uint32_t>(gathered.size());
            for (const Range range : runsOf[list]) {
                gathered.insert(gathered.end(), listNumbers_.begin() + range.begin,
                                listNumbers_.begin() + range.end);
            }
            lists_[list] = Range{begin, static_cast<uint32_t>(gathered.size())};
        }
        listNumbers_.swap(gathered);
    }
    std::vector<Run>().swap(runs_);
    // Only loading looks codes up; the numbered codes stay in text_.
    numbers_ = CodeTable<uint32_t>();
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
