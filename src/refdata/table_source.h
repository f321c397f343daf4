#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace korvel {

// Where a loader reads its table from: the encrypted data file at a path, or
// the table's plaintext held in memory, which is read the same way but not
// decrypted.
class TableSource {
  public:
    // The encrypted data file at path. Implicit, so that a path names its file.
    TableSource(std::string path) : path_(std::move(path)) {}

    // The plaintext of a table; it must outlive the loading.
    static TableSource Plain(std::string_view text) {
        TableSource source{std::string()};
        source.plain_ = true;
        source.text_ = text;
        return source;
    }

    bool plain() const { return plain_; }
    const std::string& path() const { return path_; }
    std::string_view text() const { return text_; }

  private:
    std::string path_;
    bool plain_ = false;
    std::string_view text_;
};

}  // namespace korvel
