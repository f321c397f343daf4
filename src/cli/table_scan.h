#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace korvel {
class EncryptedCsvReader;
}

namespace korvel::cli {

// Reads one data file record by record as its table's loader splits it,
// without building the table: where the first record that the table does
// not accept stands, and which rows the table would accept after it (rows
// that loading leaves out). Also keeps the fields of one chosen line.
struct TableScan {
    bool opened = false;
    int64_t stopLine = 0;  // 0 when the data ends without such a record
    int32_t stopFieldCount = 0;
    bool stopBlank = false;  // the stopping record is a blank line
    int64_t lostRows = 0;
    int64_t firstLostLine = 0;
    // The first field (list, rule, scope or service line) of each lost row.
    std::set<std::string> lostKeys;
    std::vector<std::string> fieldsAtLine;  // of the record that begins on wantedLine

    // table: a LoadReport::TableIndex. wantedLine: a line whose fields to
    // keep, 0 for none.
    static TableScan OfFile(const std::string& path, std::string_view key, size_t table,
                            int64_t wantedLine = 0);
    // The same for a table's plaintext, read as if decrypted from its file.
    static TableScan OfPlain(std::string_view text, size_t table);

  private:
    void Read(EncryptedCsvReader& reader, size_t table, int64_t wantedLine);
};

}  // namespace korvel::cli
