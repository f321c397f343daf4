#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::cli {

// The names whose values are lists of codes: the field catalogue's list
// fields, their "Old" companions (which rules read as the earlier codes of
// the same list), and the names given with --list-field.
class ListFields {
  public:
    ListFields() = default;
    explicit ListFields(const std::vector<std::string>& more) : more_(more.begin(), more.end()) {}

    bool Has(std::string_view name) const;

  private:
    std::set<std::string, std::less<>> more_;
};

// Puts a code as the plug-in's exact matching expects it: surrounding spaces
// and dots removed, letters in upper case ("i21.0 " gives "I210"). True when
// that changed it.
bool NormaliseCode(std::string& code);

// Normalises the codes of the list fields of every episode of a JSON request
// and writes it back when that changed any; a text that is no such request
// is left alone. Returns how many codes changed.
uint64_t NormaliseRequestCodes(std::string& request, const ListFields& lists);

}  // namespace korvel::cli
