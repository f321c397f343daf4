#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvel {

// What the loaders saw in the data files, for diagnosing a data directory.
// Filled only when given to ReferenceData::SetReport; the plug-in never is.
struct LoadReport {
    // A row of an accepted record that was skipped, or kept with a number
    // that did not convert. line counts from 1, a header line included.
    struct RowNote {
        int64_t line = 0;
        std::string reason;
    };

    // Why a table's reading stopped.
    enum class StopKind {
        NotRead,    // the loader did not run, or the file did not open
        EndOfData,  // the data ran out (ReadRecord returned 0)
        Record,     // a record with a field count the table does not accept
        LoadError,  // a reference to another table did not resolve
    };

    struct Table {
        std::string fileName;
        bool attempted = false;  // the loader ran (a load error stops the later ones)
        bool opened = false;
        std::string openError;  // why the file did not open
        int64_t rowsLoaded = 0;
        std::vector<RowNote> skippedRows;
        // Rows kept although a number in them did not convert.
        std::vector<RowNote> conversionFailures;

        StopKind stop = StopKind::NotRead;
        int32_t stopFieldCount = 0;    // StopKind::Record: the record's field count
        int64_t stopLine = 0;          // Record or LoadError: the line of that record
        uint64_t bytesLeftUnread = 0;  // after the stopping record
        // Records after the stop with a field count the table accepts, i.e. rows
        // that the stop hid; the first one's line, 0 when there is none.
        int64_t acceptedRecordsAfterStop = 0;
        int64_t firstAcceptedLineAfterStop = 0;

        std::optional<std::string> loadError;
    };

    // Indexes of the tables, in load order.
    enum TableIndex : size_t {
        kValidationLists,
        kLists,
        kRuleDefs,
        kTriggerAndRulesToHrg,
        kServiceLineToNPoC,
        kServiceLineToOutputCode,
    };

    LoadReport();

    // Back to six unattempted entries.
    void Reset();

    std::array<Table, 6> tables;
};

}  // namespace korvel
