#include "cli/data_file_crypt.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "cli/exit_status.h"
#include "cli/output_file.h"
#include "refdata/blowfish_cipher.h"
#include "refdata/data_file_names.h"

namespace korvel::cli {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kEncryptedSuffix = ".enc";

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
    if (!cipher.setKey(reinterpret_cast<const uint8_t*>(key.data()), key.size())) {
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
    Keyed(key_).encryptBuffer(reinterpret_cast<const uint8_t*>(padded.data()),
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
    Keyed(key_).decryptBuffer(reinterpret_cast<const uint8_t*>(encrypted.data()),
                              reinterpret_cast<uint8_t*>(plain.data()), encrypted.size());
    plain.resize(StripFiller(plain).size());
    return plain;
}

std::string DataFileCrypt::Convert(const std::string& source, const std::string& destination,
                                   bool encrypt, bool force) const {
    std::error_code error;
    std::vector<std::pair<std::string, std::string>> jobs;
    // Whether DST is a directory the files go into, rather than a file.
    bool intoDirectory = false;
    const bool directories = fs::is_directory(source, error);
    if (directories) {
        if (fs::exists(destination, error) && !fs::is_directory(destination, error)) {
            throw SetupError(source + " is a directory, so " + destination +
                             " must be a directory too");
        }
        std::string missing;
        for (const std::string_view encryptedName : kDataFileNames) {
            const std::string name(encryptedName);
            const std::string plainName = name.substr(0, name.size() - kEncryptedSuffix.size());
            const fs::path from = fs::path(source) / (encrypt ? plainName : name);
            const fs::path to = fs::path(destination) / (encrypt ? name : plainName);
            if (!fs::is_regular_file(from, error)) {
                missing += (missing.empty() ? "" : ", ") + from.filename().string();
            }
            jobs.emplace_back(from.string(), to.string());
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
        jobs.emplace_back(source, to.string());
    }

    // Everything is converted and checked before anything is written, so a
    // file that cannot be converted leaves no partial set behind.
    std::vector<std::string> bytes;
    std::vector<std::string> outputs;
    std::string replaced, wronglyKeyed;
    for (const auto& [from, to] : jobs) {
        RefuseSameFile(from, to);
        bytes.push_back(ReadWhole(from));
        outputs.push_back(encrypt ? Encrypt(bytes.back(), from) : Decrypt(bytes.back(), from));
        if (!encrypt && LooksWronglyKeyed(outputs.back())) {
            wronglyKeyed += (wronglyKeyed.empty() ? "" : ", ") + from;
        }
        // A file named as DST is meant to be replaced; data files in a
        // directory may be a release still in use.
        if (encrypt && intoDirectory && fs::exists(to, error)) {
            replaced += (replaced.empty() ? "" : ", ") + fs::path(to).filename().string();
        }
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
        WriteFileWhole(jobs[i].second, outputs[i],
                       encrypt ? OutputFile::Access::kUsual : OutputFile::Access::kPrivate);
        written += jobs[i].second + "\n";
        if (encrypt && bytes[i].find("\r\n") != std::string::npos) {
            written += "warning: " + jobs[i].first +
                       " has lines ending in carriage return and line feed; the plug-in keeps "
                       "the carriage return as part of each row's last field\n";
        }
        if (!encrypt && LooksWronglyKeyed(outputs[i])) {
            written += "warning: " + jobs[i].second +
                       " holds control characters, which text data does not: wrong key?\n";
        }
    }
    return written;
}

std::string DataFileCrypt::EncryptPath(const std::string& source, const std::string& destination,
                                       bool force) const {
    return Convert(source, destination, true, force);
}

std::string DataFileCrypt::DecryptPath(const std::string& source, const std::string& destination,
                                       bool force) const {
    return Convert(source, destination, false, force);
}

}  // namespace korvel::cli
