#pragma once

#include <string>
#include <string_view>

namespace korvel::testing {

// A 16-character key used by the tests only.
inline constexpr std::string_view kTestKey = "Test-Key-0123456";

// The plain CSV texts of the six data files.
struct DataFiles {
    std::string validationLists;
    std::string lists;
    std::string ruleDefs;
    std::string triggerAndRulesToHrg;  // includes its header line
    std::string serviceLineToNPoC;
    std::string serviceLineToOutputCode;
};

// Encrypts a plaintext as the data tools do: filled to whole 8-byte blocks
// with kDataFileFiller.
std::string EncryptDataText(std::string_view plaintext, std::string_view key = kTestKey);

// A temporary data directory holding the six encrypted files; removed when
// the object goes. path() ends with '/', as the plug-in needs.
class DataDir {
  public:
    explicit DataDir(const DataFiles& files, std::string_view key = kTestKey);
    ~DataDir();
    DataDir(const DataDir&) = delete;
    DataDir& operator=(const DataDir&) = delete;

    const std::string& path() const { return path_; }
    // Writes (or replaces) one file, encrypting the plaintext.
    void Write(std::string_view fileName, std::string_view plaintext,
               std::string_view key = kTestKey) const;
    // Writes raw bytes, unencrypted.
    void WriteRaw(std::string_view fileName, std::string_view bytes) const;
    void Remove(std::string_view fileName) const;

  private:
    std::string path_;
};

}  // namespace korvel::testing
