#pragma once

#include <string>
#include <string_view>

#include "refdata/arena_table.h"
#include "refdata/code_lists.h"
#include "refdata/rule.h"
#include "refdata/trigger_group.h"

namespace korvel {

struct LoadReport;

// The six reference tables, loaded from the encrypted data files of one
// directory. Consumers keep pointers into the tables; those stay valid until
// the next loadAll begins.
class ReferenceData {
  public:
    using ValidationListTable = StringMap<CodeSet>;
    using ListTable = StringMap<ValueList>;
    using RuleTable = StringMap<Rule>;

    // The key of the data files, used by every loader that follows.
    void setDataFileKey(std::string_view key);
    // When set, the loaders describe what they read (rows, skips, where they
    // stopped); the plug-in never sets it.
    void setReport(LoadReport* report) { report_ = report; }

    // Loads the six files, each path the directory text followed by the file
    // name. False when a file did not open; a LoadError ends it at once.
    bool loadAll(const std::string& directory);

    bool loadValidationLists(const std::string& path);
    bool loadLists(const std::string& path);
    bool loadRuleDefs(const std::string& path);
    bool loadTriggerAndRulesToHrg(const std::string& path);
    bool loadServiceLineToNPoC(const std::string& path);
    bool loadServiceLineToOutputCode(const std::string& path);

    // Exact-key lookups that never insert; null when absent.
    const CodeSet* findValidationList(const std::string& name) const;
    const ValueList* findList(const std::string& name) const;
    const Rule* findRule(const std::string& name) const;
    const GroupKeyMap* findGroupKeys(const std::string& scope, const std::string& variant) const;

    const ValidationListTable& validationLists() const { return *validationLists_; }
    const ListTable& lists() const { return *lists_; }
    const RuleTable& ruleDefs() const { return *ruleDefs_; }
    const TriggerTable& triggerAndRulesToHrg() const { return triggerAndRulesToHrg_; }
    const ServiceLineMap& serviceLineToNPoC() const { return *serviceLineToNPoC_; }
    const ServiceLineMap& serviceLineToOutputCode() const { return *serviceLineToOutputCode_; }

  private:
    std::string dataFileKey_;
    LoadReport* report_ = nullptr;

    // Each loader resets its own table, which releases that table's arena.
    ArenaTable<ValidationListTable> validationLists_;
    ArenaTable<ListTable> lists_;
    ArenaTable<RuleTable> ruleDefs_;
    TriggerTable triggerAndRulesToHrg_;
    ArenaTable<ServiceLineMap> serviceLineToNPoC_;
    ArenaTable<ServiceLineMap> serviceLineToOutputCode_;
};

}  // namespace korvel
