#pragma once

#include <string>

#include "base/field_record.h"
#include "engine/code_to_group_lookup.h"
#include "refdata/reference_data.h"

namespace korvel {

// Assigns service lines to an episode from the trigger table of one scope.
class ServiceLineRules {
  public:
    void Reset();
    // Binds the evaluator and the group keys of the scope's variant "Default";
    // false when the scope or variant is missing.
    bool Init(const CodeToGroupLookup& lookup, const ReferenceData& store,
              const std::string& scope);
    // Appends at most one service line per group key to "ServiceLine"; true
    // when that list is non-empty afterwards. False, touching nothing, when
    // not initialised.
    bool Apply(EpisodeRecord& episode) const;

  private:
    const CodeToGroupLookup* lookup_ = nullptr;
    const GroupKeyMap* groups_ = nullptr;
};

}  // namespace korvel
