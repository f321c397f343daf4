#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "refdata/blowfish_cipher.h"
#include "refdata/csv_options.h"

namespace korvel {

// Reads one encrypted data file record by record. The file is fetched in
// 4096-byte chunks, each decrypted in place, so it is never held whole. A
// table's plaintext held in memory can be read instead, in the same chunks
// and with the same splitting, only without decryption.
//
// Record splitting: a quote byte anywhere flips quoted mode (and is dropped);
// outside quoted mode the delimiter starts a new field and a line feed ends
// the record; every other byte, carriage returns included, is field data. At
// the end of the data a record whose last field is empty is dropped.
class EncryptedCsvReader {
  public:
    static constexpr int32_t kChunkSize = 4096;

    EncryptedCsvReader() = default;
    ~EncryptedCsvReader();
    EncryptedCsvReader(const EncryptedCsvReader&) = delete;
    EncryptedCsvReader& operator=(const EncryptedCsvReader&) = delete;

    // Keys the cipher, opens the file and, with skipHeader, discards its first
    // line. False when the file cannot be opened (missing, unreadable, not a
    // regular file) or the key is empty; then no record can be read.
    bool open(const std::string& path, std::string_view key, const CsvOptions& options);
    // Reads the plaintext of a table from memory instead of a file, as open
    // does otherwise (with skipHeader, its first line is discarded). The text
    // must outlive the reading.
    void OpenPlain(std::string_view text, const CsvOptions& options);

    // Reads the next record into fields(); returns its field count, 0 when
    // the data is exhausted (and on every call after that).
    int32_t ReadRecord();

    // Why the last open failed: an errno value (EINVAL for a path that is
    // neither a regular file nor a directory), or 0 for an empty key.
    int openError() const { return openError_; }

    // The fields of the record read last, valid until the next ReadRecord.
    std::span<const std::string_view> fields() const { return fields_; }
    std::string_view field(size_t index) const { return fields_[index]; }

    // The line (counting from 1, header included) on which the record read
    // last began.
    int64_t recordLine() const { return recordLine_; }
    // Decrypted bytes of the file not consumed yet, from just after the record
    // read last to the end of the file.
    uint64_t bytesLeft() const;

  private:
    // Back to the start of a source, no source open.
    void Reset(const CsvOptions& options);
    // With skipHeader, discards the first line of the source just opened.
    void SkipHeader();
    void Refill();
    void Close();
    // Reads the next record when it is a line that ends within the chunk and
    // holds no quote; false, having read nothing, otherwise (always without
    // SSE2).
    bool ReadPlainLine();

    // Fetches the next bytes of the file into ahead_, as many reads as it
    // takes to fill it; a short fill is the end of the data.
    void ReadAhead();

    BlowfishCipher cipher_;
    int fd_ = -1;
    // The file is read kReadAhead bytes at a time and handed out a chunk at a
    // time from there: one system call per sixteen chunks instead of one a
    // chunk. What a chunk holds is as if it had been read on its own.
    static constexpr size_t kReadAhead = size_t{16} * kChunkSize;
    std::vector<uint8_t> ahead_;
    size_t aheadAt_ = 0;
    size_t aheadCount_ = 0;
    bool aheadEnded_ = false;
    // The plaintext being read when it comes from memory (then fd_ is -1),
    // and how much of it has been fetched into the buffer.
    bool fromMemory_ = false;
    std::string_view memory_;
    int openError_ = 0;
    bool streamFailed_ = false;
    CsvOptions options_;
    // The bytes that end a run of field data: quote, delimiter, line feed.
    std::array<bool, 256> special_{};
    std::array<uint8_t, kChunkSize> buffer_{};
    int32_t position_ = 0;
    int32_t count_ = 0;

    uint64_t fileSize_ = 0;
    uint64_t bytesFetched_ = 0;
    int64_t line_ = 1;
    int64_t recordLine_ = 1;

    // The fields of the last record: in the chunk where it was read in
    // place, otherwise in record_, which holds the record's field bytes one
    // after another (fieldEnds_ tells where each ends).
    std::vector<std::string_view> fields_;
    std::string record_;
    std::vector<size_t> fieldEnds_;
};

}  // namespace korvel
