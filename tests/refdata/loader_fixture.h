#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "refdata/reference_data.h"
#include "support/data_dir_builder.h"

namespace korvel {

// A store over a temporary data directory whose files a test writes one by
// one before calling a single loader.
class LoaderTest : public ::testing::Test {
  protected:
    LoaderTest() : dir_(testing::DataFiles{}) { data_.setDataFileKey(testing::kTestKey); }

    std::string Path(std::string_view fileName) const {
        return dir_.path() + std::string(fileName);
    }

    bool LoadValidationLists(std::string_view text) {
        dir_.Write("ValidationLists.csv.enc", text);
        return data_.loadValidationLists(Path("ValidationLists.csv.enc"));
    }
    bool LoadLists(std::string_view text) {
        dir_.Write("Lists.csv.enc", text);
        return data_.loadLists(Path("Lists.csv.enc"));
    }
    bool LoadRuleDefs(std::string_view text) {
        dir_.Write("RuleDefs.csv.enc", text);
        return data_.loadRuleDefs(Path("RuleDefs.csv.enc"));
    }
    bool LoadTriggers(std::string_view text) {
        dir_.Write("TriggerAndRulesToHrg.csv.enc", text);
        return data_.loadTriggerAndRulesToHrg(Path("TriggerAndRulesToHrg.csv.enc"));
    }

    testing::DataDir dir_;
    ReferenceData data_;
};

}  // namespace korvel
