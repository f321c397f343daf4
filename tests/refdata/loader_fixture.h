#pragma once

#include <gtest/gtest.h>

#include <locale>
#include <string>
#include <string_view>

#include "refdata/reference_data.h"
#include "support/data_dir_builder.h"

namespace korvel {

// A store over a temporary data directory whose files a test writes one by
// one before calling a single loader.
class LoaderTest : public ::testing::Test {
  protected:
    LoaderTest() : dir_(testing::DataFiles{}) { data_.SetDataFileKey(testing::kTestKey); }

    std::string Path(std::string_view fileName) const {
        return dir_.path() + std::string(fileName);
    }

    bool LoadValidationLists(std::string_view text) {
        dir_.Write("ValidationLists.csv.enc", text);
        return data_.LoadValidationLists(Path("ValidationLists.csv.enc"));
    }
    bool LoadLists(std::string_view text) {
        dir_.Write("Lists.csv.enc", text);
        return data_.LoadLists(Path("Lists.csv.enc"));
    }
    bool LoadRuleDefs(std::string_view text) {
        dir_.Write("RuleDefs.csv.enc", text);
        return data_.LoadRuleDefs(Path("RuleDefs.csv.enc"));
    }
    bool LoadTriggers(std::string_view text) {
        dir_.Write("TriggerAndRulesToHrg.csv.enc", text);
        return data_.LoadTriggerAndRulesToHrg(Path("TriggerAndRulesToHrg.csv.enc"));
    }

    testing::DataDir dir_;
    ReferenceData data_;
};

// A global locale with digit grouping, as a host may install for itself; the
// previous global locale comes back when the object goes.
class GroupingLocale {
  public:
    explicit GroupingLocale(char separator)
        : previous_(
              std::locale::global(std::locale(std::locale::classic(), new Grouping(separator)))) {}
    ~GroupingLocale() { std::locale::global(previous_); }
    GroupingLocale(const GroupingLocale&) = delete;
    GroupingLocale& operator=(const GroupingLocale&) = delete;

  private:
    class Grouping : public std::numpunct<char> {
      public:
        explicit Grouping(char separator) : separator_(separator) {}

      private:
        char do_thousands_sep() const override { return separator_; }
        std::string do_grouping() const override { return "\3"; }
        char separator_;
    };
    std::locale previous_;
};

}  // namespace korvel
