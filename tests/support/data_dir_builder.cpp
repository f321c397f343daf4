#include "support/data_dir_builder.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "refdata/blowfish_cipher.h"
#include "refdata/data_file_filler.h"
#include "refdata/data_file_names.h"

namespace korvel::testing {
namespace {

void WriteFile(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write test data file " + path);
    }
}

}  // namespace

std::string EncryptDataText(std::string_view plaintext, std::string_view key) {
    std::string text(plaintext);
    text.append((kDataFileBlockSize - text.size() % kDataFileBlockSize) % kDataFileBlockSize,
                kDataFileFiller);
    BlowfishCipher cipher;
    if (!cipher.SetKey(reinterpret_cast<const uint8_t*>(key.data()), key.size())) {
        throw std::invalid_argument("empty key");
    }
    auto* bytes = reinterpret_cast<uint8_t*>(text.data());
    cipher.EncryptBuffer(bytes, bytes, text.size());
    return text;
}

DataDir::DataDir(const DataFiles& files, std::string_view key) {
    std::string pattern = "/tmp/korvel-data-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a temporary data directory");
    }
    path_ = pattern + "/";
    const std::string* texts[] = {&files.validationLists,   &files.lists,
                                  &files.ruleDefs,          &files.triggerAndRulesToHrg,
                                  &files.serviceLineToNPoC, &files.serviceLineToOutputCode};
    for (size_t i = 0; i < kDataFileNames.size(); ++i) {
        Write(kDataFileNames[i], *texts[i], key);
    }
}

DataDir::~DataDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void DataDir::Write(std::string_view fileName, std::string_view plaintext,
                    std::string_view key) const {
    WriteFile(path_ + std::string(fileName), EncryptDataText(plaintext, key));
}

void DataDir::WriteRaw(std::string_view fileName, std::string_view bytes) const {
    WriteFile(path_ + std::string(fileName), bytes);
}

void DataDir::Remove(std::string_view fileName) const {
    std::error_code ignored;
    std::filesystem::remove(path_ + std::string(fileName), ignored);
}

}  // namespace korvel::testing
