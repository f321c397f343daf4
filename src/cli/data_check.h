#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "refdata/load_report.h"

namespace korvel {
class ReferenceData;
}

namespace korvel::cli {

// Loads a data directory the way the plug-in does, with a LoadReport, and
// then checks what each grouping mode needs from the tables and what would
// make its results silently poor. It answers `korvel data check` and, for
// the commands that prepare the plug-in, what to warn about before they
// start or why preparation failed.
class DataCheck {
  public:
    // What one mode lacks. missing makes its initialisation fail; a missing
    // validation list only leaves that field unvalidated.
    struct ModeNeeds {
        std::string mode;
        std::vector<std::string> missing;
        std::vector<std::string> missingValidationLists;
    };

    enum class Severity {
        Problem,   // preparation would fail
        LostRows,  // rows of a file would not be loaded, or be damaged
        Warning,   // the results may be poorer than the data intends
    };

    // One thing found. Findings are kept most fundamental first: one that
    // follows from an earlier one comes after it and says so.
    struct Finding {
        Severity severity;
        int rank;
        std::string text;
    };

    // directory must end with '/'.
    static DataCheck Run(const std::string& directory, const std::string& key);

    // Every file loaded, no load error, and every mode found what it needs.
    bool wouldPrepare() const { return Count(Severity::Problem) == 0; }
    // Some file holds rows that the plug-in would not load.
    bool losesRows() const { return Count(Severity::LostRows) != 0; }

    // The texts of one severity, in order.
    std::vector<std::string> Texts(Severity severity) const;
    // What explains a failed preparation, root causes first: the problems,
    // and the lost rows and damaged files that may underlie them; under a
    // wrong key only that.
    std::vector<std::string> Causes() const;
    // What a command that prepared the plug-in warns about before it starts:
    // lost rows and warnings.
    std::vector<std::string> Notices() const;

    std::string Text() const;
    std::string Json() const;

  private:
    // What a load error says did not resolve: the name sought, in which
    // table, and the sentence that says so.
    struct Cause {
        std::string text;
        size_t table = 0;
        std::string name;
    };

    size_t Count(Severity severity) const;
    void Add(Severity severity, int rank, std::string text);
    bool HoldsData(size_t table) const;
    void FindEmptyTables();
    void Judge();
    void CheckModes(const ReferenceData& data);
    void CheckUse(const ReferenceData& data);
    std::string Because(size_t table, const std::string& name) const;
    std::string BecauseAny(size_t table, const std::vector<std::string>& names) const;

    std::string directory_;
    LoadReport report_;
    bool loaded_ = false;
    std::optional<std::string> loadError_;
    std::vector<uint64_t> fileSizes_;  // per table; 0 for a file that did not open
    std::vector<bool> garbled_;        // per table: decrypts to control characters
    std::vector<bool> noRows_;         // per table: holds data but gave no rows
    bool wrongKey_ = false;            // no file that holds data gave rows
    // Per table: the first field of each row that loading left out.
    std::array<std::set<std::string>, 6> lostKeys_;
    // Per table, for a load error: what did not resolve.
    std::array<std::optional<Cause>, 6> loadErrorCauses_;
    // Per table: text facts that only a spreadsheet's saving explains.
    std::vector<std::string> spreadsheetWarnings_;
    std::vector<ModeNeeds> modes_;
    std::vector<std::string> useWarnings_;
    std::vector<Finding> findings_;
};

}  // namespace korvel::cli
