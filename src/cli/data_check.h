#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "refdata/load_report.h"

namespace korvel {
class ReferenceData;
}

namespace korvel::cli {

// Loads a data directory the way the plug-in does, with a LoadReport, and
// then checks what each grouping mode needs from the tables. It answers both
// `korvel data check` and, after a failed preparation, the question why.
class DataCheck {
  public:
    // What one mode lacks. missing makes its initialisation fail; a missing
    // validation list only leaves that field unvalidated.
    struct ModeNeeds {
        std::string mode;
        std::vector<std::string> missing;
        std::vector<std::string> missingValidationLists;
    };

    // directory must end with '/'.
    static DataCheck Run(const std::string& directory, const std::string& key);

    // Every file loaded, no load error, and every mode found what it needs.
    bool wouldPrepare() const { return problems_.empty(); }
    // Why preparation would fail, one sentence each; empty when it would not.
    const std::vector<std::string>& problems() const { return problems_; }
    const std::vector<std::string>& warnings() const { return warnings_; }

    std::string Text() const;
    std::string Json() const;

  private:
    void Judge();
    void CheckModes(const ReferenceData& data);

    std::string directory_;
    LoadReport report_;
    bool loaded_ = false;
    std::optional<std::string> loadError_;
    std::vector<uint64_t> fileSizes_;  // per table; 0 for a file that did not open
    std::vector<bool> garbled_;        // per table: decrypts to control characters
    std::vector<ModeNeeds> modes_;
    std::vector<std::string> problems_;
    std::vector<std::string> warnings_;
};

}  // namespace korvel::cli
