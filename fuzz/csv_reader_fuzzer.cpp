// Any text as a flat extract's CSV: the reader must not crash, must read the
// same records whatever the pieces the text comes in, and the cells of each
// record it reads without a problem must read back the same once written.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cli/csv_reader.h"
#include "support/csv_records.h"

namespace {

using korvel::testing::CsvRead;

// The records of text fed in pieces of at most piece bytes, each of which
// must name at least one cell and the lines it spans.
std::vector<CsvRead> ReadAll(std::string_view text, size_t piece) {
    std::vector<CsvRead> records = korvel::testing::ReadCsv(text, piece);
    for (const CsvRead& record : records) {
        if (record.cells.empty() || record.line == 0 || record.lastLine < record.line) {
            std::abort();
        }
    }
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
    const std::vector<CsvRead> whole = ReadAll(text, text.size() + 1);
    if (ReadAll(text, piece) != whole) {
        std::abort();
    }
    for (const CsvRead& record : whole) {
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
        const std::vector<CsvRead> again = ReadAll(written, written.size());
        if (again.size() != 1 || again[0].cells != record.cells || !again[0].problem.empty()) {
            std::abort();
        }
    }
    return 0;
}
