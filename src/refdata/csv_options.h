#pragma once

namespace korvel {

// How a data file is split into records: one delimiter, one quote byte that
// toggles quoted mode, line feed as the only terminator.
struct CsvOptions {
    bool skipHeader = false;
    char delimiter = ',';
    char quote = '"';
};

// The set shared by every table but the trigger table, which adds skipHeader.
inline constexpr CsvOptions kStandardCsvOptions{};

}  // namespace korvel
