#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::cli {

// One record of a CSV text: its cells and where it starts.
struct CsvRecord {
    // The cells are the first size elements; the vector keeps longer strings
    // from earlier records so that they are reused.
    std::vector<std::string> cells;
    size_t size = 0;
    // The line (from 1) on which the record starts, and the line its cell
    // size - 1 ends on (larger when a quoted cell holds line breaks).
    uint64_t line = 0;
    uint64_t lastLine = 0;
    // Empty, or what breaks the CSV syntax in the record; its cells are then
    // what could be read.
    std::string problem;

    std::string_view operator[](size_t index) const { return cells[index]; }
};

// A streaming reader of comma-separated text as RFC 4180 writes it: a cell
// may be double-quoted, and a quoted cell may hold commas, doubled quotes and
// line breaks; records end with LF or CRLF. A byte-order mark at the very
// start is skipped, and a line with nothing on it is no record. The text may
// come in pieces cut anywhere; each record is handed on as soon as it is
// complete, so memory stays within one record.
class CsvReader {
  public:
    using OnRecord = std::function<void(const CsvRecord&)>;

    explicit CsvReader(OnRecord onRecord) : onRecord_(std::move(onRecord)) {}

    // Reads the next piece of the text.
    void Feed(std::string_view bytes);
    // The text has ended: hands on a last record that has no line end.
    void Finish();

    // The line the reader has reached (from 1).
    uint64_t line() const { return line_; }

  private:
    enum class State {
        kRecordStart,    // before a record
        kCellStart,      // before a cell of the record
        kCell,           // in an unquoted cell
        kQuoted,         // in a quoted cell
        kQuoteInQuoted,  // a quote in a quoted cell: its end, or half a doubled quote
        kAfterQuoted,    // a CR after a quoted cell's closing quote
    };

    void Read(std::string_view bytes);
    std::string& NewCell();
    void EndRecord();
    void Fail(const char* problem);

    OnRecord onRecord_;
    CsvRecord record_;
    State state_ = State::kRecordStart;
    uint64_t line_ = 1;
    bool quoted_ = false;  // the record has a quoted cell
    // The first bytes, until they show whether the text opens with a
    // byte-order mark.
    std::string head_;
    bool headDone_ = false;
};

// Whether a file name ends in .csv, which makes CSV its default format.
inline bool NamesCsvFile(std::string_view name) {
    return name.size() > 4 && name.ends_with(".csv");
}

// Appends text as one CSV cell: quoted when it holds a comma, a quote, a
// line break or a carriage return, as RFC 4180 asks.
void AppendCsvCell(std::string& out, std::string_view text);

}  // namespace korvel::cli
