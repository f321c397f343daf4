#pragma once

#include <memory>
#include <optional>
#include <string>

namespace korvel {
class ReferenceData;
}

namespace korvel::cli {

// The reference data of a directory, loaded as the plug-in loads it, for
// looking up what a trace names. Throws SetupError, saying why, when the
// directory does not load.
std::unique_ptr<ReferenceData> LoadForLookup(const std::string& directory, const std::string& key);

// A rule of RuleDefs: its conditions in order, each code list they name with
// its size and first codes, and the trigger rows that use the rule. Throws
// SetupError, naming rules with a like name, when there is no such rule.
std::string RuleText(const ReferenceData& data, const std::string& name);

// Without a code: every code list and validation list with its size. With
// one: the lists that hold the code (with its value in a code list).
std::string ListsText(const ReferenceData& data, const std::optional<std::string>& code);

}  // namespace korvel::cli
