#include "refdata/table_layout.h"

#include "refdata/load_report.h"

namespace korvel {

CsvOptions TableCsvOptions(size_t table) {
    CsvOptions options = kStandardCsvOptions;
    // The trigger table is the one file with a header line.
    options.skipHeader = table == LoadReport::kTriggerAndRulesToHrg;
    return options;
}

bool AcceptsFieldCount(size_t table, int32_t fieldCount) {
    switch (table) {
        case LoadReport::kLists:
            return fieldCount == 3;
        case LoadReport::kRuleDefs:
            return fieldCount == 7;
        case LoadReport::kTriggerAndRulesToHrg:
            // Fields after the eighth are ignored.
            return fieldCount >= 8;
        default:
            // ValidationLists and the two service-line maps.
            return fieldCount == 2;
    }
}

const char* AcceptedFieldCounts(size_t table) {
    switch (table) {
        case LoadReport::kLists:
            return "3";
        case LoadReport::kRuleDefs:
            return "7";
        case LoadReport::kTriggerAndRulesToHrg:
            return "8 or more";
        default:
            return "2";
    }
}

}  // namespace korvel
