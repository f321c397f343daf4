#include "cli/table_scan.h"

#include "refdata/encrypted_csv_reader.h"
#include "refdata/table_layout.h"

namespace korvel::cli {

TableScan TableScan::OfFile(const std::string& path, std::string_view key, size_t table,
                            int64_t wantedLine) {
    TableScan scan;
    EncryptedCsvReader reader;
    scan.opened = reader.open(path, key, TableCsvOptions(table));
    if (scan.opened) {
        scan.Read(reader, table, wantedLine);
    }
    return scan;
}

TableScan TableScan::OfPlain(std::string_view text, size_t table) {
    TableScan scan;
    EncryptedCsvReader reader;
    reader.OpenPlain(text, TableCsvOptions(table));
    scan.opened = true;
    scan.Read(reader, table, 0);
    return scan;
}

void TableScan::Read(EncryptedCsvReader& reader, size_t table, int64_t wantedLine) {
    for (int32_t count = reader.ReadRecord(); count > 0; count = reader.ReadRecord()) {
        if (reader.recordLine() == wantedLine) {
            fieldsAtLine.assign(reader.fields().begin(), reader.fields().end());
        }
        if (!AcceptsFieldCount(table, count)) {
            if (stopLine == 0) {
                stopLine = reader.recordLine();
                stopFieldCount = count;
                stopBlank = count == 1 && reader.field(0).empty();
            }
            continue;
        }
        if (stopLine != 0) {
            if (lostRows++ == 0) {
                firstLostLine = reader.recordLine();
            }
            lostKeys.emplace(reader.field(0));
        }
    }
}

}  // namespace korvel::cli
