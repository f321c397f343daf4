#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "base/field_record.h"
#include "refdata/reference_data.h"
#include "support/data_dir_builder.h"

namespace korvel {

void PrintTo(const ValidationError& error, std::ostream* os);

namespace testing {

// The header line of the trigger table file.
inline constexpr std::string_view kTriggerHeader =
    "Scope,Variant,GroupKey,OutcomeRule,ServiceLine,Unused,TriggerRule,Detail\n";

// A store filled from plain data texts through the real loaders.
class RulesTestStore {
  public:
    explicit RulesTestStore(const DataFiles& files);

    const ReferenceData& store() const { return store_; }
    bool loaded() const { return loaded_; }
    // The rule of that name, or null.
    const Rule* rule(const std::string& name) const { return store_.FindRule(name); }

  private:
    DataDir dir_;
    ReferenceData store_;
    bool loaded_ = false;
};

EpisodeRecord MakeEpisode(FieldValues values, FieldLists lists = {});

}  // namespace testing
}  // namespace korvel
