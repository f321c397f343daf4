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

// Every distinct code of the lists of Lists, numbered once, and per list the
// numbers of its codes. Whatever indexes codes across lists (each mode's
// trigger plan) works with these numbers instead of hashing every code of
// every list again. The codes are numbered while the lists load, a run of
// rows at a time, so that no finished list has to be walked again.
class CodeDictionary {
  public:
    void Clear();
    // Makes room for about `count` distinct codes ahead, so that numbering
    // does not grow the transient table step by step (a step rehashes every
    // code numbered so far and takes fresh memory). A guess; more codes
    // still fit.
    void Reserve(size_t count) { numbers_.Reserve(count); }

    // Numbers codes that a run of rows has just added to the list, each one
    // new to that list; codes new to the dictionary get the next numbers.
    void AddRun(const ValueList* list, std::span<const std::string_view> codes);
    // Called once the lists are complete, before NumbersOf: lays out each
    // list's numbers as one run, also for a list whose rows were not adjacent.
    void Finish();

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
    struct Run {
        const ValueList* list = nullptr;
        Range numbers;
    };

    CodeTable<uint32_t> numbers_;  // code -> its number + 1, while loading
    // The codes one after another, and where each ends.
    std::string text_;
    std::vector<uint32_t> ends_;
    // The lists' numbers, run after run as the rows came.
    std::vector<uint32_t> listNumbers_;
    std::vector<Run> runs_;
    // Per list, its run of listNumbers_ (set by Finish).
    boost::unordered_flat_map<const ValueList*, Range> lists_;
};

}  // namespace korvel
