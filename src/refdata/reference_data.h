#pragma once

#include <array>
#include <string>
#include <string_view>

#include "refdata/arena_table.h"
#include "refdata/code_dictionary.h"
#include "refdata/code_lists.h"
#include "refdata/rule.h"
#include "refdata/table_source.h"
#include "refdata/trigger_group.h"

namespace korvel {

struct LoadReport;

// The six reference tables, loaded from the encrypted data files of one
// directory (or from their plaintexts in memory). Consumers keep pointers into the tables; those
// stay valid until the next LoadAll begins.
class ReferenceData {
  public:
    using ValidationListTable = StringMap<CodeSet>;
    using ListTable = StringMap<ValueList>;
    using RuleTable = StringMap<Rule>;

    ReferenceData() = default;
    ~ReferenceData();
    ReferenceData(const ReferenceData&) = delete;
    ReferenceData& operator=(const ReferenceData&) = delete;

    // The key of the data files, used by every loader that follows.
    void SetDataFileKey(std::string_view key);
    // When set, the loaders describe what they read (rows, skips, where they
    // stopped); the plug-in never sets it.
    void SetReport(LoadReport* report) { report_ = report; }

    // Loads the six files, each path the directory text followed by the file
    // name. False when a file did not open; a LoadError ends it at once.
    bool LoadAll(const std::string& directory);
    // Loads the six tables from their plaintexts, in the files' load order,
    // as if each had been decrypted from its file; no key is needed. The
    // texts must outlive the call.
    bool LoadAll(const std::array<std::string_view, 6>& plainTexts);

    bool LoadValidationLists(const TableSource& source);
    bool LoadLists(const TableSource& source);
    bool LoadRuleDefs(const TableSource& source);
    bool LoadTriggerAndRulesToHrg(const TableSource& source);
    bool LoadServiceLineToNPoC(const TableSource& source);
    bool LoadServiceLineToOutputCode(const TableSource& source);

    // Exact-key lookups that never insert; null when absent.
    const CodeSet* FindValidationList(const std::string& name) const;
    const ValueList* FindList(const std::string& name) const;
    const Rule* FindRule(const std::string& name) const;
    const GroupKeyMap* FindGroupKeys(const std::string& scope, const std::string& variant) const;

    const ValidationListTable& validationLists() const { return *validationLists_; }
    const ListTable& lists() const { return *lists_; }
    // The codes of lists(), numbered once the lists have loaded.
    const CodeDictionary& listCodes() const { return listCodes_; }
    const RuleTable& ruleDefs() const { return *ruleDefs_; }
    const TriggerTable& triggerAndRulesToHrg() const { return triggerAndRulesToHrg_; }
    const ServiceLineMap& serviceLineToNPoC() const { return *serviceLineToNPoC_; }
    const ServiceLineMap& serviceLineToOutputCode() const { return *serviceLineToOutputCode_; }

  private:
    bool LoadTables(const std::array<TableSource, 6>& sources);

    std::string dataFileKey_;
    LoadReport* report_ = nullptr;

    // Each loader resets its own table, which releases that table's arena.
    ArenaTable<ValidationListTable> validationLists_;
    ArenaTable<ListTable> lists_;
    // Whether every code of the loaded lists is held inside its string, so
    // that their entries need no destruction one by one.
    bool validationCodesShort_ = false;
    bool listCodesShort_ = false;
    CodeDictionary listCodes_;
    ArenaTable<RuleTable> ruleDefs_;
    TriggerTable triggerAndRulesToHrg_;
    ArenaTable<ServiceLineMap> serviceLineToNPoC_;
    ArenaTable<ServiceLineMap> serviceLineToOutputCode_;
};

}  // namespace korvel
