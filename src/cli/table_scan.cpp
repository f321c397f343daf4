#include "cli/table_scan.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/exit_status.h"
#include "refdata/encrypted_csv_reader.h"
#include "refdata/table_layout.h"

namespace korvel::cli {

TableScan TableScan::OfFile(const std::string& path, std::string_view key, size_t table,
                            int64_t wantedLine) {
    TableScan scan;
    EncryptedCsvReader reader;
    scan.opened = reader.open(path, key, TableCsvOptions(table));
    if (!scan.opened) {
        return scan;
    }
    for (int32_t count = reader.readRecord(); count > 0; count = reader.readRecord()) {
        if (reader.recordLine() == wantedLine) {
            scan.fieldsAtLine.assign(reader.fields().begin(), reader.fields().end());
        }
        if (!AcceptsFieldCount(table, count)) {
            if (scan.stopLine == 0) {
                scan.stopLine = reader.recordLine();
                scan.stopFieldCount = count;
                scan.stopBlank = count == 1 && reader.field(0).empty();
            }
            continue;
        }
        if (scan.stopLine != 0) {
            if (scan.lostRows++ == 0) {
                scan.firstLostLine = reader.recordLine();
            }
            scan.lostKeys.emplace(reader.field(0));
        }
    }
    return scan;
}

TableScan TableScan::OfEncrypted(std::string_view encrypted, std::string_view key, size_t table) {
    // The reader reads files; a memory file gives it the text without
    // writing it anywhere.
    const int fd = memfd_create("korvel-scan", MFD_CLOEXEC);
    if (fd < 0) {
        throw SetupError(std::string("cannot check the rows of a data file: ") +
                         std::strerror(errno));
    }
    size_t written = 0;
    while (written < encrypted.size()) {
        const ssize_t step = ::write(fd, encrypted.data() + written, encrypted.size() - written);
        if (step < 0 && errno == EINTR) {
            continue;
        }
        if (step <= 0) {
            const int error = errno;
            ::close(fd);
            throw SetupError(std::string("cannot check the rows of a data file: ") +
                             std::strerror(error));
        }
        written += static_cast<size_t>(step);
    }
    TableScan scan = OfFile("/proc/self/fd/" + std::to_string(fd), key, table);
    ::close(fd);
    if (!scan.opened) {
        throw SetupError("cannot check the rows of a data file: /proc is not available");
    }
    return scan;
}

}  // namespace korvel::cli
