#include "refdata/encrypted_csv_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <vector>

#include "refdata/blowfish_cipher.h"
#include "support/data_dir_builder.h"

namespace korvel {
namespace {

using testing::DataDir;
using testing::DataFiles;
using testing::kTestKey;
using Records = std::vector<std::vector<std::string>>;

std::string Repeat(char c, size_t n) {
    return std::string(n, c);
}

// The encrypted bytes of a plaintext of whole blocks, with no filler added,
// so the reader sees exactly this text.
std::string EncryptExactly(const std::string& plaintext) {
    EXPECT_EQ(plaintext.size() % 8, 0u) << "test text must be whole blocks";
    return testing::EncryptDataText(plaintext);
}

Records ReadAll(EncryptedCsvReader& reader) {
    Records records;
    for (int32_t count = reader.ReadRecord(); count > 0; count = reader.ReadRecord()) {
        EXPECT_EQ(static_cast<size_t>(count), reader.fields().size());
        records.emplace_back(reader.fields().begin(), reader.fields().end());
    }
    return records;
}

struct Case {
    const char* name;
    std::string text;
    bool skipHeader;
    Records expected;
};

std::vector<Case> Cases() {
    const std::string longHeader = Repeat('h', 4999) + "\n";
    return {
        {"record straddling a chunk boundary",
         Repeat('a', 4090) + ",bcdefgh\nijklm",
         false,
         {{Repeat('a', 4090), "bcdefgh"}, {"ijklm"}}},
        {"quoted line feed straddling a chunk boundary",
         Repeat('a', 4094) + ",\"x\ny\",z\nq",
         false,
         {{Repeat('a', 4094), "x\ny", "z"}, {"q"}}},
        {"plaintext of exactly one chunk",
         [] {
             std::string text;
             for (int i = 0; i < 512; ++i) {
                 text += "abc,def\n";
             }
             return text;
         }(),
         false, Records(512, {"abc", "def"})},
        {"quoted field across lines",
         "a,\"b\nc\",d\nzzzzzz",
         false,
         {{"a", "b\nc", "d"}, {"zzzzzz"}}},
        {"quotes anywhere in a field",
         "a,\"b,c\",d\nx\"y\"z\n",
         false,
         {{"a", "b,c", "d"}, {"xyz"}}},
        {"doubled quote stores nothing",
         "a,\"b\"\"c\",d\nwxyzv",
         false,
         {{"a", "bc", "d"}, {"wxyzv"}}},
        {"carriage return before line feed",
         "A,B\r\nCD,E\r\nF,GHI",
         false,
         {{"A", "B\r"}, {"CD", "E\r"}, {"F", "GHI"}}},
        {"trailing delimiter before line feed, unterminated last line",
         "A,B,\nC,D",
         false,
         {{"A", "B", ""}, {"C", "D"}}},
        {"trailing delimiter at end of data", "AAAA,BB,", false, {}},
        {"blank line", "A,B\n\nC,D\nEFGHIJK", false, {{"A", "B"}, {""}, {"C", "D"}, {"EFGHIJK"}}},
        {"last line ends in a line feed", "ABC,DEF\n", false, {{"ABC", "DEF"}}},
        {"filler after the last line", "A,B\n####", false, {{"A", "B"}, {"####"}}},
        {"unbalanced quote", "a,\"b\nc,d\nefghijk", false, {{"a", "b\nc,d\nefghijk"}}},
        {"empty file", "", false, {}},
        {"empty file with header skipping", "", true, {}},
        {"header line skipped", "h1,h2\nA,B\nCDEFGH", true, {{"A", "B"}, {"CDEFGH"}}},
        {"header line only", "col1,col2,col3x\n", true, {}},
        // A header longer than one chunk is skipped whole, not only its first
        // 4096 bytes.
        {"header longer than a chunk skipped whole",
         longHeader + "A,B\nC,DD",
         true,
         {{"A", "B"}, {"C", "DD"}}},
        {"header without line feed", Repeat('h', 5000), true, {}},
        {"quoted text in the header is not special",
         "\"h,\nA,B\nCD,EF,GH",
         true,
         {{"A", "B"}, {"CD", "EF", "GH"}}},
    };
}

// Read from its encrypted file and from memory, a text gives the same records.
TEST(EncryptedCsvReaderTest, SplitsRecords) {
    DataDir dir(DataFiles{});
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        dir.WriteRaw("case.enc", EncryptExactly(c.text));
        CsvOptions options;
        options.skipHeader = c.skipHeader;
        EncryptedCsvReader reader;
        ASSERT_TRUE(reader.open(dir.path() + "case.enc", kTestKey, options));
        EncryptedCsvReader plain;
        plain.OpenPlain(c.text, options);
        for (EncryptedCsvReader* source : {&reader, &plain}) {
            SCOPED_TRACE(source == &plain ? "from memory" : "from the file");
            EXPECT_EQ(ReadAll(*source), c.expected);
            // Exhausted stays exhausted.
            EXPECT_EQ(source->ReadRecord(), 0);
            EXPECT_EQ(source->ReadRecord(), 0);
        }
    }
}

// The splitting rules read one byte at a time, as a reference for the reader.
Records SplitByTheRules(const std::string& text) {
    Records records;
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (const char c : text) {
        if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            fields.emplace_back();
        } else if (c == '\n' && !quoted) {
            records.push_back(fields);
            fields.assign(1, "");
        } else {
            fields.back() += c;
        }
    }
    if (!fields.back().empty()) {
        records.push_back(fields);
    }
    return records;
}

TEST(EncryptedCsvReaderTest, SplitsRandomTextsAsTheRulesSay) {
    DataDir dir(DataFiles{});
    std::mt19937 random(20191);
    // Mostly plain bytes, so fields of every length up to some dozens occur,
    // with the special bytes at every offset of a line and of a chunk.
    const std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEF\r,,,,\n\n\"";
    for (int round = 0; round < 60; ++round) {
        std::uniform_int_distribution<size_t> length(0, 9000);
        std::string text(length(random) / 8 * 8, ' ');
        const bool withQuotes = round % 3 != 0;
        std::uniform_int_distribution<size_t> pick(0, alphabet.size() - (withQuotes ? 1 : 2));
        for (char& c : text) {
            c = alphabet[pick(random)];
        }
        SCOPED_TRACE("round " + std::to_string(round));
        dir.WriteRaw("case.enc", EncryptExactly(text));
        EncryptedCsvReader reader;
        ASSERT_TRUE(reader.open(dir.path() + "case.enc", kTestKey, CsvOptions{}));
        const Records expected = SplitByTheRules(text);
        EXPECT_EQ(ReadAll(reader), expected);
        EncryptedCsvReader plain;
        plain.OpenPlain(text, CsvOptions{});
        EXPECT_EQ(ReadAll(plain), expected) << "from memory";
    }
}

TEST(EncryptedCsvReaderTest, UsesTheGivenDelimiterAndQuote) {
    DataDir dir(DataFiles{});
    dir.WriteRaw("case.enc", EncryptExactly("a;'b;c',d\nxy;zw\n"));
    EncryptedCsvReader reader;
    ASSERT_TRUE(reader.open(dir.path() + "case.enc", kTestKey, CsvOptions{false, ';', '\''}));
    EXPECT_EQ(ReadAll(reader), (Records{{"a", "b;c,d"}, {"xy", "zw"}}));
}

TEST(EncryptedCsvReaderTest, TellsRecordLinesAndBytesLeft) {
    DataDir dir(DataFiles{});
    // Line 1 header, line 2 a record, lines 3-4 one quoted record, line 5 a record.
    const std::string text = "h\nA,B\n\"C\nD\",E\nF,G\n######";
    dir.WriteRaw("case.enc", EncryptExactly(text));
    EncryptedCsvReader reader;
    CsvOptions options;
    options.skipHeader = true;
    ASSERT_TRUE(reader.open(dir.path() + "case.enc", kTestKey, options));
    EncryptedCsvReader plain;
    plain.OpenPlain(text, options);

    const struct {
        int64_t line;
        uint64_t left;
    } expected[] = {{2, 18}, {3, 10}, {5, 6}, {6, 0}};
    for (EncryptedCsvReader* source : {&reader, &plain}) {
        SCOPED_TRACE(source == &plain ? "from memory" : "from the file");
        for (const auto& e : expected) {
            ASSERT_GT(source->ReadRecord(), 0);
            EXPECT_EQ(source->recordLine(), e.line);
            EXPECT_EQ(source->bytesLeft(), e.left);
        }
        EXPECT_EQ(source->ReadRecord(), 0);
    }
}

TEST(EncryptedCsvReaderTest, ReadsWholeBlocksBeforeAPartialLastBlock) {
    // The partial block is decrypted whole, as the cipher does (the chunk
    // beyond the file's bytes still holds zeros), and only its own three
    // bytes are read: a tail whose three bytes decrypt to no quote, comma or
    // line feed gives one record of one field of exactly those bytes.
    BlowfishCipher cipher;
    ASSERT_TRUE(cipher.SetKey(reinterpret_cast<const uint8_t*>(kTestKey.data()), kTestKey.size()));
    std::string tail = "xyz";
    std::string decrypted;
    for (char first = 'a'; first <= 'z'; ++first) {
        tail[0] = first;
        std::array<uint8_t, 8> block{};
        std::copy(tail.begin(), tail.end(), block.begin());
        cipher.DecryptBuffer(block.data(), block.data(), block.size());
        decrypted.assign(block.begin(), block.begin() + 3);
        if (decrypted.find_first_of(",\"\n") == std::string::npos) {
            break;
        }
    }
    ASSERT_EQ(decrypted.find_first_of(",\"\n"), std::string::npos);

    DataDir dir(DataFiles{});
    dir.WriteRaw("case.enc", EncryptExactly("A,B\nC,D\n") + tail);
    EncryptedCsvReader reader;
    ASSERT_TRUE(reader.open(dir.path() + "case.enc", kTestKey, CsvOptions{}));
    EXPECT_EQ(ReadAll(reader), (Records{{"A", "B"}, {"C", "D"}, {decrypted}}));
    EXPECT_EQ(reader.bytesLeft(), 0u);
    EXPECT_EQ(reader.ReadRecord(), 0);
}

TEST(EncryptedCsvReaderTest, AWrongKeyGivesMeaninglessText) {
    DataDir dir(DataFiles{});
    dir.WriteRaw("case.enc", EncryptExactly("ABC,DEF\n"));
    EncryptedCsvReader reader;
    ASSERT_TRUE(reader.open(dir.path() + "case.enc", "Other-Key-000000", CsvOptions{}));
    const Records records = ReadAll(reader);
    EXPECT_NE(records, (Records{{"ABC", "DEF"}}));
}

TEST(EncryptedCsvReaderTest, OpenFailsWithoutAReadableFileOrAKey) {
    DataDir dir(DataFiles{});
    dir.WriteRaw("case.enc", EncryptExactly("ABC,DEF\n"));
    EncryptedCsvReader reader;
    EXPECT_FALSE(reader.open(dir.path() + "missing.enc", kTestKey, CsvOptions{}));
    EXPECT_EQ(reader.ReadRecord(), 0);
    EXPECT_FALSE(reader.open(dir.path(), kTestKey, CsvOptions{}));
    EXPECT_EQ(reader.ReadRecord(), 0);
    EXPECT_FALSE(reader.open("/dev/zero", kTestKey, CsvOptions{}));
    EXPECT_EQ(reader.ReadRecord(), 0);
    ASSERT_EQ(::mkfifo((dir.path() + "pipe.enc").c_str(), 0600), 0);
    EXPECT_FALSE(reader.open(dir.path() + "pipe.enc", kTestKey, CsvOptions{}));
    EXPECT_EQ(reader.ReadRecord(), 0);
    EXPECT_FALSE(reader.open(dir.path() + "case.enc", "", CsvOptions{}));
    EXPECT_EQ(reader.ReadRecord(), 0);
    EXPECT_TRUE(reader.open(dir.path() + "case.enc", kTestKey, CsvOptions{}));
    EXPECT_EQ(reader.ReadRecord(), 2);
}

TEST(EncryptedCsvReaderTest, OpeningAgainStartsOverOnTheNewSource) {
    DataDir dir(DataFiles{});
    dir.WriteRaw("case.enc", EncryptExactly("ABC,DEF\nGH,IJKL\n"));
    EncryptedCsvReader reader;
    reader.OpenPlain("x,y\nz\n", CsvOptions{});
    ASSERT_EQ(reader.ReadRecord(), 2);
    ASSERT_TRUE(reader.open(dir.path() + "case.enc", kTestKey, CsvOptions{}));
    EXPECT_EQ(ReadAll(reader), (Records{{"ABC", "DEF"}, {"GH", "IJKL"}}));
    reader.OpenPlain("x,y\nz\n", CsvOptions{});
    ASSERT_EQ(reader.ReadRecord(), 2);
    EXPECT_EQ(reader.recordLine(), 1);
    EXPECT_EQ(ReadAll(reader), (Records{{"z"}}));
}

}  // namespace
}  // namespace korvel
