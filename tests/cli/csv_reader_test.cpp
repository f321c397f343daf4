// The CSV reader of flat extracts: what records a text gives, whatever the
// pieces it comes in.
#include "cli/csv_reader.h"
#include "support/csv_records.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace korvel::cli {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using Read = testing::CsvRead;
using testing::ReadCsv;

struct Case {
    const char* name;
    std::string text;
    std::vector<Read> records;
};

const std::string kBom = "\xEF\xBB\xBF";

const Case kCases[] = {
    {"plain", "a,b,c\n1,2,3\n", {{{"a", "b", "c"}, 1, 1, ""}, {{"1", "2", "3"}, 2, 2, ""}}},
    {"crlf", "a,b\r\n1,2\r\n", {{{"a", "b"}, 1, 1, ""}, {{"1", "2"}, 2, 2, ""}}},
    {"no final line end", "a,b\n1,2", {{{"a", "b"}, 1, 1, ""}, {{"1", "2"}, 2, 2, ""}}},
    {"empty cells", ",a,,\n", {{{"", "a", "", ""}, 1, 1, ""}}},
    {"quoted comma, quote and line breaks",
     "\"a,b\",\"say \"\"hi\"\"\",\"two\nlines\",\"cr\r\nlf\"\nnext\n",
     {{{"a,b", "say \"hi\"", "two\nlines", "cr\r\nlf"}, 1, 3, ""}, {{"next"}, 4, 4, ""}}},
    {"quoted empty cell", "\"\"\n\"\",x\r\n", {{{""}, 1, 1, ""}, {{"", "x"}, 2, 2, ""}}},
    {"byte-order mark", kBom + "a,b\n", {{{"a", "b"}, 1, 1, ""}}},
    {"byte-order mark only once", kBom + kBom + "a\n", {{{kBom + "a"}, 1, 1, ""}}},
    {"blank lines are no records", "\na\n\r\n\nb\n\n", {{{"a"}, 2, 2, ""}, {{"b"}, 5, 5, ""}}},
    {"spaces are kept", " a , b \n", {{{" a ", " b "}, 1, 1, ""}}},
    {"a quote inside a plain cell",
     "ab\"c,d\n",
     {{{"ab\"c", "d"}, 1, 1, "a quote inside a cell that does not begin with one"}}},
    {"text after a closing quote",
     "\"ab\"c,d\n",
     {{{"abc", "d"}, 1, 1, "text after the closing quote of a quoted cell"}}},
    {"a quote not closed",
     "a\n\"open,\nstill\n",
     {{{"a"}, 1, 1, ""},
      {{"open,\nstill\n"}, 2, 4, "a quoted cell is not closed before the end of the input"}}},
};

TEST(CsvReader, ReadsEachCaseTheSameInPiecesOfAnySize) {
    for (const Case& test : kCases) {
        for (const size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{1000}}) {
            EXPECT_EQ(ReadCsv(test.text, piece), test.records)
                << test.name << ", pieces of " << piece;
        }
    }
}

TEST(CsvReader, AnEmptyTextHasNoRecords) {
    EXPECT_THAT(ReadCsv("", 1), IsEmpty());
    EXPECT_THAT(ReadCsv(kBom, 1), IsEmpty());
    // Part of a byte-order mark is text.
    EXPECT_THAT(ReadCsv("\xEF\xBB", 1), ElementsAre(Read{{"\xEF\xBB"}, 1, 1, ""}));
}

TEST(CsvReader, WritesCellsThatReadBackTheSame) {
    const std::vector<std::string> cells = {"plain",      "",         "a,b",     "say \"hi\"",
                                            "two\nlines", "cr\rhere", " spaced "};
    std::string text;
    for (size_t i = 0; i < cells.size(); ++i) {
        if (i > 0) {
            text += ',';
        }
        AppendCsvCell(text, cells[i]);
    }
    EXPECT_EQ(text, "plain,,\"a,b\",\"say \"\"hi\"\"\",\"two\nlines\",\"cr\rhere\", spaced ");
    text += '\n';
    EXPECT_THAT(ReadCsv(text, 5), ElementsAre(Read{cells, 1, 2, ""}));
}

}  // namespace
}  // namespace korvel::cli
