#pragma once

#include <cstddef>

#include "refdata/csv_options.h"

namespace korvel {

// The data files are enciphered in whole blocks, so a plaintext is filled up
// to a whole number of blocks after its last line feed.
inline constexpr size_t kDataFileBlockSize = 8;

// The byte the data tools and the tests fill with. After the last line feed
// the reader takes the filler for a record of one field, which ends every
// table as the end of the data does; any byte that is no delimiter, quote
// or line feed reads so, which is why files filled with another such byte
// (as earlier tools wrote them) still load the same.
inline constexpr char kDataFileFiller = ' ';

constexpr bool IsDataFileFiller(char c, const CsvOptions& options = kStandardCsvOptions) {
    return c != options.delimiter && c != options.quote && c != '\n';
}

static_assert(IsDataFileFiller(kDataFileFiller));

}  // namespace korvel
