#pragma once

#include <cstddef>
#include <cstdint>

#include "refdata/csv_options.h"

namespace korvel {

// How the loader of each table (by LoadReport::TableIndex) reads its file:
// with which CSV options, and which field counts it takes as rows. The
// first record with any other count ends the table.
CsvOptions TableCsvOptions(size_t table);
bool AcceptsFieldCount(size_t table, int32_t fieldCount);
// The accepted counts in words, for messages: "2", "8 or more".
const char* AcceptedFieldCounts(size_t table);

}  // namespace korvel
