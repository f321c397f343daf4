#include "cli/data_file_crypt.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "cli/exit_status.h"
#include "cli/output_file.h"
#include "cli/table_scan.h"
#include "refdata/blowfish_cipher.h"
#include "refdata/data_file_names.h"
#include "refdata/load_report.h"
#include "refdata/table_layout.h"

namespace korvel::cli {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kEncryptedSuffix = ".enc";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr size_t kNoTable = kDataFileNames.size();

std::string PlainName(std::string_view encryptedName) {
    return std::string(encryptedName.substr(0, encryptedName.size() - kEncryptedSuffix.size()));
}

// The table a plain file is the text of, by its name; kNoTable for a name
// that is not one of the six.
size_t TableOfPlainFile(const std::string& path) {
    const std::string name = fs::path(path).filename().string();
    for (size_t table = 0; table < kDataFileNames.size(); ++table) {
        if (name == PlainName(kDataFileNames[table])) {
            return table;
        }
    }
    return kNoTable;
}

std::string Rows(int64_t count) {
    return std::to_string(count) + (count == 1 ? " row" : " rows");
}

// Where a scan found rows that loading would leave out, for the user.
std::string LostRowsText(const std::string& file, size_t table, const TableScan& scan) {
    const std::string record =
        scan.stopBlank ? "a blank line"
                       : "a record of " + std::to_string(scan.stopFieldCount) +
                             (scan.stopFieldCount == 1 ? " field" : " fields") +
                             " (rows of this table have " + AcceptedFieldCounts(table) + ")";
    return file + " line " + std::to_string(scan.stopLine) + ": " + record +
           " ends the table there, so the " + Rows(scan.lostRows) + " after it, from line " +
           std::to_string(scan.firstLostLine) + ", would not be loaded";
}

std::string ReadWhole(const std::string& path) {
    std::error_code error;
    if (fs::is_directory(path, error)) {
        throw SetupError(path + " is a directory, not a file");
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw SetupError("cannot read " + path + ": " + std::strerror(errno));
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        throw SetupError("cannot read " + path + ": " + std::strerror(errno));
    }
    return bytes;
}

BlowfishCipher Keyed(const std::string& key) {
    BlowfishCipher cipher;
    if (!cipher.SetKey(reinterpret_cast<const uint8_t*>(key.data()), key.size())) {
        throw SetupError("the key is empty");
    }
    return cipher;
}

void RefuseSameFile(const std::string& source, const std::string& destination) {
    if (NameOneFile(source, destination)) {
        throw SetupError(destination + " is the source file itself; name another destination");
    }
}

}  // namespace

bool DataFileCrypt::HasControlBytes(std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\t' && byte != '\r' && byte != '\n') || byte == 0x7F) {
            return true;
        }
    }
    return false;
}

bool DataFileCrypt::LooksWronglyKeyed(std::string_view plain) {
    const size_t lastLineFeed = plain.rfind('\n');
    return HasControlBytes(
        lastLineFeed == std::string_view::npos ? plain : plain.substr(0, lastLineFeed + 1));
}

DataFileCrypt::SpreadsheetMarks DataFileCrypt::FindSpreadsheetMarks(std::string_view text,
                                                                    bool skipFirstLine) {
    SpreadsheetMarks marks;
    marks.byteOrderMark = text.starts_with(kByteOrderMark);
    int64_t line = 1;
    int64_t lastMarkedLine = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
        } else if (text[i] == '\r' && line != lastMarkedLine && !(skipFirstLine && line == 1)) {
            lastMarkedLine = line;
            if (marks.carriageReturnLines++ == 0) {
                marks.firstCarriageReturnLine = line;
            }
        }
    }
    return marks;
}

std::string DataFileCrypt::WithoutSpreadsheetMarks(std::string_view text,
                                                   SpreadsheetMarks& removed) {
    removed = SpreadsheetMarks{};
    if (text.starts_with(kByteOrderMark)) {
        removed.byteOrderMark = true;
        text.remove_prefix(kByteOrderMark.size());
    }
    std::string plain;
    plain.reserve(text.size());
    int64_t line = 1;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            if (removed.carriageReturnLines++ == 0) {
                removed.firstCarriageReturnLine = line;
            }
            continue;
        }
        line += text[i] == '\n' ? 1 : 0;
        plain.push_back(text[i]);
    }
    return plain;
}

std::string_view DataFileCrypt::StripFiller(std::string_view text) {
    const size_t lastLineFeed = text.rfind('\n');
    const size_t tailStart = lastLineFeed == std::string_view::npos ? 0 : lastLineFeed + 1;
    const std::string_view tail = text.substr(tailStart);
    if (tail.empty() || tail.size() >= kBlockSize ||
        tail.find_first_not_of(kFiller) != std::string_view::npos) {
        return text;
    }
    return text.substr(0, tailStart);
}

std::string DataFileCrypt::Encrypt(std::string_view plain, const std::string& what) const {
    std::string padded(plain);
    padded.append((kBlockSize - plain.size() % kBlockSize) % kBlockSize, kFiller);
    if (StripFiller(padded) != plain) {
        throw SetupError(
            what +
            ": the text must end with a line feed: the filler that completes the last 8-byte "
            "block would otherwise join the last line (or be taken for filler when decrypted)");
    }
    std::string encrypted(padded.size(), '\0');
    Keyed(key_).EncryptBuffer(reinterpret_cast<const uint8_t*>(padded.data()),
                              reinterpret_cast<uint8_t*>(encrypted.data()), padded.size());
    return encrypted;
}

std::string DataFileCrypt::Decrypt(std::string_view encrypted, const std::string& what) const {
    if (encrypted.size() % kBlockSize != 0) {
        throw SetupError(what + " is " + std::to_string(encrypted.size()) +
                         " bytes long, not a whole number of 8-byte blocks: not an encrypted "
                         "data file, or a damaged one");
    }
    std::string plain(encrypted.size(), '\0');
    Keyed(key_).DecryptBuffer(reinterpret_cast<const uint8_t*>(encrypted.data()),
                              reinterpret_cast<uint8_t*>(plain.data()), encrypted.size());
    plain.resize(StripFiller(plain).size());
    return plain;
}

std::string DataFileCrypt::Convert(const std::string& source, const std::string& destination,
                                   bool encrypt, bool force, bool keepBytes) const {
    struct Job {
        std::string from;
        std::string to;
        size_t table = kNoTable;  // encrypt: the table the plain file is the text of
    };
    std::error_code error;
    std::vector<Job> jobs;
    // Whether DST is a directory the files go into, rather than a file.
    bool intoDirectory = false;
    const bool directories = fs::is_directory(source, error);
    if (directories) {
        if (fs::exists(destination, error) && !fs::is_directory(destination, error)) {
            throw SetupError(source + " is a directory, so " + destination +
                             " must be a directory too");
        }
        std::string missing;
        for (size_t table = 0; table < kDataFileNames.size(); ++table) {
            const std::string name(kDataFileNames[table]);
            const std::string plainName = PlainName(name);
            const fs::path from = fs::path(source) / (encrypt ? plainName : name);
            const fs::path to = fs::path(destination) / (encrypt ? name : plainName);
            if (!fs::is_regular_file(from, error)) {
                missing += (missing.empty() ? "" : ", ") + from.filename().string();
            }
            jobs.push_back({from.string(), to.string(), encrypt ? table : kNoTable});
        }
        if (!missing.empty()) {
            throw SetupError(source + " lacks " + missing + " (a data directory holds six files)");
        }
        intoDirectory = true;
    } else {
        fs::path to = destination;
        if (fs::is_directory(destination, error)) {
            std::string name = fs::path(source).filename().string();
            if (encrypt) {
                name += kEncryptedSuffix;
            } else if (name.ends_with(kEncryptedSuffix) && name.size() > kEncryptedSuffix.size()) {
                name.resize(name.size() - kEncryptedSuffix.size());
            } else {
                throw SetupError(source +
                                 " does not end in .enc: give the name of the decrypted "
                                 "file as DST");
            }
            to /= name;
            intoDirectory = true;
        }
        jobs.push_back({source, to.string(), encrypt ? TableOfPlainFile(source) : kNoTable});
    }

    // Everything is converted and checked before anything is written, so a
    // file that cannot be converted leaves no partial set behind.
    std::vector<std::string> outputs;
    std::string replaced, wronglyKeyed, cut, notes;
    for (const Job& job : jobs) {
        RefuseSameFile(job.from, job.to);
        std::string bytes = ReadWhole(job.from);
        if (!encrypt) {
            outputs.push_back(Decrypt(bytes, job.from));
            if (LooksWronglyKeyed(outputs.back())) {
                wronglyKeyed += (wronglyKeyed.empty() ? "" : ", ") + job.from;
            }
            continue;
        }
        // A file named as DST is meant to be replaced; data files in a
        // directory may be a release still in use.
        if (intoDirectory && fs::exists(job.to, error)) {
            replaced += (replaced.empty() ? "" : ", ") + fs::path(job.to).filename().string();
        }
        if (!keepBytes) {
            SpreadsheetMarks removed;
            bytes = WithoutSpreadsheetMarks(bytes, removed);
            if (removed.byteOrderMark) {
                notes += job.from +
                         ": dropped the byte-order mark at its start (--keep-bytes keeps it)\n";
            }
            if (removed.carriageReturnLines > 0) {
                notes += job.from + ": turned " + std::to_string(removed.carriageReturnLines) +
                         " CR LF line ends into LF, from line " +
                         std::to_string(removed.firstCarriageReturnLine) +
                         " (--keep-bytes keeps them)\n";
            }
        }
        const SpreadsheetMarks left =
            FindSpreadsheetMarks(bytes, job.table == LoadReport::kTriggerAndRulesToHrg);
        if (left.byteOrderMark && job.table != LoadReport::kTriggerAndRulesToHrg) {
            notes += "warning: " + job.from +
                     " starts with a byte-order mark, which the plug-in reads as part of the "
                     "first field\n";
        }
        if (left.carriageReturnLines > 0) {
            notes += "warning: " + job.from + " line " +
                     std::to_string(left.firstCarriageReturnLine) + ": a carriage return (on " +
                     std::to_string(left.carriageReturnLines) +
                     (left.carriageReturnLines == 1 ? " line" : " lines") +
                     "), which the plug-in keeps as part of the field\n";
        }
        outputs.push_back(Encrypt(bytes, job.from));
        if (job.table == kNoTable) {
            continue;
        }
        const TableScan scan = TableScan::OfPlain(bytes, job.table);
        if (scan.lostRows == 0) {
            continue;
        }
        if (force) {
            notes += "warning: " + LostRowsText(job.from, job.table, scan) + "\n";
        } else {
            cut += (cut.empty() ? "" : "\n") + LostRowsText(job.from, job.table, scan) +
                   ": mend or remove line " + std::to_string(scan.stopLine) +
                   ", or give --force to encrypt it as it is";
        }
    }
    if (!cut.empty()) {
        throw SetupError(cut + "\nnothing was written");
    }
    if (!force && !replaced.empty()) {
        throw SetupError(destination + " already holds " + replaced +
                         "; nothing was written (--force replaces them)");
    }
    if (!force && !wronglyKeyed.empty()) {
        throw SetupError(wronglyKeyed +
                         " decrypt to control characters, which text data does not hold: the key "
                         "is probably wrong; nothing was written (--force writes them anyway)");
    }
    if (directories) {
        fs::create_directories(destination, error);
        if (error) {
            throw SetupError("cannot create the directory " + destination + ": " + error.message());
        }
    }
    std::string written;
    for (size_t i = 0; i < jobs.size(); ++i) {
        // Decrypted data is what the encryption keeps from others' eyes.
        WriteFileWhole(jobs[i].to, outputs[i],
                       encrypt ? OutputFile::Access::kUsual : OutputFile::Access::kPrivate);
        written += jobs[i].to + "\n";
        if (!encrypt && LooksWronglyKeyed(outputs[i])) {
            written += "warning: " + jobs[i].to +
                       " holds control characters, which text data does not: wrong key?\n";
        }
    }
    return written + notes;
}

std::string DataFileCrypt::EncryptPath(const std::string& source, const std::string& destination,
                                       const EncryptOptions& options) const {
    return Convert(source, destination, true, options.force, options.keepBytes);
}

std::string DataFileCrypt::DecryptPath(const std::string& source, const std::string& destination,
                                       bool force) const {
    return Convert(source, destination, false, force, false);
}

}  // namespace korvel::cli
