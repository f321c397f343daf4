// Any text as a flat extract's CSV: the reader must not crash, must read the
// same records whatever the pieces the text comes in, and the cells of each
// record it reads without a problem must read back the same once written.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cli/csv_reader.h"

namespace {

struct Read {
    std::vector<std::string> cells;
    uint64_t line;
    uint64_t lastLine;
    std::string problem;
    bool operator==(const Read&) const = default;
};

std::vector<Read> ReadAll(std::string_view text, size_t piece) {
    std::vector<Read> records;
    korvel::cli::CsvReader reader([&records](const korvel::cli::CsvRecord& record) {
        if (record.size == 0 || record.line == 0 || record.lastLine < record.line) {
            std::abort();
        }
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    // The first byte sets the size of the pieces.
    const size_t piece = data[0] % 16 + 1;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::vector<Read> whole = ReadAll(text, text.size() + 1);
    if (ReadAll(text, piece) != whole) {
        std::abort();
    }
    for (const Read& record : whole) {
        // One empty cell writes a blank line, which is no record.
        if (!record.problem.empty() || (record.cells.size() == 1 && record.cells[0].empty())) {
            continue;
        }
        // After a line end, so that a byte-order mark in the first cell stays text.
        std::string written = "\n";
        for (size_t i = 0; i < record.cells.size(); ++i) {
            if (i > 0) {
                written += ',';
            }
            korvel::cli::AppendCsvCell(written, record.cells[i]);
        }
        written += "\r\n";
        const std::vector<Read> again = ReadAll(written, written.size());
        if (again.size() != 1 || again[0].cells != record.cells || !again[0].problem.empty()) {
            std::abort();
        }
    }
    return 0;
}
