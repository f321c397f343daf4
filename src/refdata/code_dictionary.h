#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "refdata/code_lists.h"
#include "refdata/code_table.h"

namespace korvel {

// Every distinct code of the lists of Lists, numbered once, list by list,
// and per list the numbers of its codes. Whatever indexes codes across lists
// (each mode's trigger plan) works with these numbers instead of hashing
// every code of every list again.
class CodeDictionary {
  public:
    void Clear();

    // Numbers the codes of a complete list; new codes get the next numbers.
    void Add(const ValueList& list);

    // The numbers of the list's codes, each once; empty for a list not added.
    std::span<const uint32_t> NumbersOf(const ValueList* list) const;

    // The code with that number.
    std::string_view Code(uint32_t number) const {
        const uint32_t begin = number == 0 ? 0 : ends_[number - 1];
        return std::string_view(text_).substr(begin, ends_[number] - begin);
    }

    // How many codes are numbered.
    uint32_t size() const { return static_cast<uint32_t>(ends_.size()); }

  private:
    struct Range {
        uint32_t begin = 0;
        uint32_t end = 0;
    };

    CodeTable<uint32_t> numbers_;  // code -> its number + 1
    // The codes one after another, and where each ends.
    std::string text_;
    std::vector<uint32_t> ends_;
    // Per list, its run of listNumbers_.
    std::vector<uint32_t> listNumbers_;
    boost::unordered_flat_map<const ValueList*, Range> lists_;
};

}  // namespace korvel
