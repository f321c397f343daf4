#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/csv_reader.h"

namespace korvel::testing {

// One record as the CSV reader of flat extracts hands it on.
struct CsvRead {
    std::vector<std::string> cells;
    uint64_t line;
    uint64_t lastLine;
    std::string problem;
    bool operator==(const CsvRead&) const = default;
};

inline void PrintTo(const CsvRead& read, std::ostream* out) {
    *out << "line " << read.line << "-" << read.lastLine << " [";
    for (const std::string& cell : read.cells) {
        *out << "<" << cell << ">";
    }
    *out << "] " << read.problem;
}

// The records of text fed to the reader in pieces of at most piece bytes.
inline std::vector<CsvRead> ReadCsv(std::string_view text, size_t piece) {
    std::vector<CsvRead> records;
    cli::CsvReader reader([&records](const cli::CsvRecord& record) {
        records.push_back(
            {std::vector<std::string>(record.cells.begin(),
                                      record.cells.begin() + static_cast<long>(record.size)),
             record.line, record.lastLine, record.problem});
    });
    for (size_t start = 0; start < text.size(); start += piece) {
        reader.Feed(text.substr(start, piece));
    }
    reader.Finish();
    return records;
}

}  // namespace korvel::testing
