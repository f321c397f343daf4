#include "cli/csv_reader.h"

#include <algorithm>

namespace korvel::cli {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The length of the run of bytes at the start of text that need nothing
// but copying: no quote, line feed and, outside quotes, no comma.
size_t PlainRun(std::string_view text, bool quoted) {
    size_t index = 0;
    if (quoted) {
        while (index < text.size() && text[index] != '"' && text[index] != '\n') {
            ++index;
        }
    } else {
        while (index < text.size() && text[index] != '"' && text[index] != '\n' &&
               text[index] != ',') {
            ++index;
        }
    }
    return index;
}

void DropCarriageReturn(std::string& cell) {
    if (!cell.empty() && cell.back() == '\r') {
        cell.pop_back();
    }
}

}  // namespace

void CsvReader::Feed(std::string_view bytes) {
    if (!headDone_) {
        const size_t take = std::min(bytes.size(), kByteOrderMark.size() - head_.size());
        head_.append(bytes.substr(0, take));
        bytes.remove_prefix(take);
        if (head_.size() < kByteOrderMark.size() && kByteOrderMark.starts_with(head_)) {
            return;
        }
        headDone_ = true;
        if (head_ != kByteOrderMark) {
            Read(head_);
        }
        head_.clear();
    }
    Read(bytes);
}

void CsvReader::Finish() {
    if (!headDone_) {
        headDone_ = true;
        Read(head_);
        head_.clear();
    }
    switch (state_) {
        case State::kRecordStart:
            return;
        case State::kCellStart:
            NewCell();
            break;
        case State::kCell:
            DropCarriageReturn(record_.cells[record_.size - 1]);
            break;
        case State::kQuoted:
            Fail("a quoted cell is not closed before the end of the input");
            break;
        case State::kQuoteInQuoted:
            break;
        case State::kAfterQuoted:
            record_.cells[record_.size - 1] += '\r';
            Fail("text after the closing quote of a quoted cell");
            break;
    }
    EndRecord();
}

std::string& CsvReader::NewCell() {
    if (record_.size == record_.cells.size()) {
        record_.cells.emplace_back();
    }
    std::string& cell = record_.cells[record_.size++];
    cell.clear();
    return cell;
}

void CsvReader::Fail(const char* problem) {
    if (record_.problem.empty()) {
        record_.problem = problem;
    }
}

void CsvReader::EndRecord() {
    record_.lastLine = line_;
    const bool blank =
        record_.size == 1 && record_.cells[0].empty() && !quoted_ && record_.problem.empty();
    if (!blank) {
        onRecord_(record_);
    }
    state_ = State::kRecordStart;
}

void CsvReader::Read(std::string_view bytes) {
    size_t index = 0;
    while (index < bytes.size()) {
        const char c = bytes[index];
        switch (state_) {
            case State::kRecordStart:
                record_.size = 0;
                record_.line = line_;
                record_.problem.clear();
                quoted_ = false;
                state_ = State::kCellStart;
                continue;  // the same byte starts the first cell
            case State::kCellStart:
                ++index;
                if (c == '"') {
                    NewCell();
                    quoted_ = true;
                    state_ = State::kQuoted;
                } else if (c == ',') {
                    NewCell();
                } else if (c == '\n') {
                    NewCell();
                    EndRecord();
                    ++line_;
                } else {
                    NewCell() += c;
                    state_ = State::kCell;
                }
                break;
            case State::kCell:
            case State::kQuoted: {
                // The bytes up to the next that needs a decision go in whole.
                const bool quoted = state_ == State::kQuoted;
                const size_t run = PlainRun(bytes.substr(index), quoted);
                std::string& cell = record_.cells[record_.size - 1];
                cell.append(bytes.data() + index, run);
                index += run;
                if (index == bytes.size()) {
                    break;
                }
                const char stop = bytes[index++];
                if (quoted && stop == '\n') {
                    cell += '\n';
                    ++line_;
                } else if (quoted) {
                    state_ = State::kQuoteInQuoted;
                } else if (stop == ',') {
                    state_ = State::kCellStart;
                } else if (stop == '\n') {
                    DropCarriageReturn(cell);
                    EndRecord();
                    ++line_;
                } else {
                    // A quote inside an unquoted cell: kept as it is.
                    cell += stop;
                    Fail("a quote inside a cell that does not begin with one");
                }
                break;
            }
            case State::kQuoteInQuoted:
                ++index;
                if (c == '"') {
                    record_.cells[record_.size - 1] += '"';
                    state_ = State::kQuoted;
                } else if (c == ',') {
                    state_ = State::kCellStart;
                } else if (c == '\n') {
                    EndRecord();
                    ++line_;
                } else if (c == '\r') {
                    state_ = State::kAfterQuoted;
                } else {
                    record_.cells[record_.size - 1] += c;
                    Fail("text after the closing quote of a quoted cell");
                    state_ = State::kCell;
                }
                break;
            case State::kAfterQuoted:
                if (c == '\n') {
                    ++index;
                    EndRecord();
                    ++line_;
                } else {
                    // The CR was text after the quote; the byte is read again.
                    record_.cells[record_.size - 1] += '\r';
                    Fail("text after the closing quote of a quoted cell");
                    state_ = State::kCell;
                }
                break;
        }
    }
}

void AppendCsvCell(std::string& out, std::string_view text) {
    if (text.find_first_of(",\"\n\r") == std::string_view::npos) {
        out.append(text);
        return;
    }
    out += '"';
    for (const char c : text) {
        if (c == '"') {
            out += '"';
        }
        out += c;
    }
    out += '"';
}

}  // namespace korvel::cli
