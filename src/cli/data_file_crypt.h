#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "refdata/data_file_filler.h"

namespace korvel::cli {

// Encrypts plain data files into the form the plug-in reads, and back.
//
// The cipher works on whole 8-byte blocks, so a plaintext is filled up to a
// whole number of blocks with kDataFileFiller (a space): no comma, double quote or line feed,
// so the reader sees the filler as a one-field record after the last line,
// which ends every table like the end of the data. Decryption removes the
// filler again where that is unambiguous: 1 to 7 spaces after the last line
// feed and nothing else. Encryption refuses a text for which that would not
// give back the same bytes (text after the last line feed, where the filler
// would join the last record), so decrypt(encrypt(x)) is always x.
class DataFileCrypt {
  public:
    static constexpr char kFiller = kDataFileFiller;
    static constexpr size_t kBlockSize = kDataFileBlockSize;

    // How encryption treats what it is given.
    struct EncryptOptions {
        // Encrypt the bytes as they are: keep a byte-order mark and CR LF
        // line ends, which are otherwise taken for a spreadsheet's saving.
        bool keepBytes = false;
        // Replace data files in a directory, and encrypt also a data file in
        // which the plug-in would not load every row (a malformed row ends
        // its table).
        bool force = false;
    };

    // What spreadsheet programs leave in a saved text that the plug-in reads
    // as data: a UTF-8 byte-order mark before the first field, and carriage
    // returns, which end up at the end of fields.
    struct SpreadsheetMarks {
        bool byteOrderMark = false;
        int64_t carriageReturnLines = 0;  // lines holding a carriage return
        int64_t firstCarriageReturnLine = 0;
    };

    explicit DataFileCrypt(const std::string& key) : key_(key) {}

    // Throws SetupError (naming what) when the text cannot be encrypted so.
    std::string Encrypt(std::string_view plain, const std::string& what) const;
    // Throws SetupError when the length is not a whole number of blocks.
    std::string Decrypt(std::string_view encrypted, const std::string& what) const;

    // SRC and DST: both directories (the six files: .csv in SRC, .csv.enc
    // in DST for encrypt, the other way round for decrypt; DST is created),
    // or SRC a single file and DST a file name or an existing directory.
    // Returns the files written, one per line, for the user. Nothing is
    // written when anything is refused (a SetupError): encrypt refuses to
    // replace data files in a directory and a data file in which rows would
    // not be loaded, decrypt a result that a wrong key gave (and writes its
    // files for the user's eyes only); with force all go ahead.
    std::string EncryptPath(const std::string& source, const std::string& destination,
                            const EncryptOptions& options) const;
    std::string DecryptPath(const std::string& source, const std::string& destination,
                            bool force = false) const;

    // The filler removed again: what Decrypt returns for padded text.
    static std::string_view StripFiller(std::string_view text);

    // Text data holds no control characters but tab, carriage return and
    // line feed; a wrong key decrypts to bytes of every value.
    static bool HasControlBytes(std::string_view text);

    // Whether a decrypted text holds control characters before its last
    // line feed, as a wrong key gives them. What follows the last line feed
    // is left out: other tools fill the last block with bytes of their own.
    static bool LooksWronglyKeyed(std::string_view plain);

    // skipFirstLine: the text's first line is a header that is never read.
    static SpreadsheetMarks FindSpreadsheetMarks(std::string_view text, bool skipFirstLine);
    // The text without a leading byte-order mark and with CR LF turned into
    // LF; what was removed goes to removed.
    static std::string WithoutSpreadsheetMarks(std::string_view text, SpreadsheetMarks& removed);

  private:
    std::string Convert(const std::string& source, const std::string& destination, bool encrypt,
                        bool force, bool keepBytes) const;

    std::string key_;
};

}  // namespace korvel::cli
