#include "refdata/load_report.h"

#include <gtest/gtest.h>

#include <string>

#include "refdata/load_error.h"
#include "refdata/reference_data.h"
#include "support/data_dir_builder.h"

namespace korvel {
namespace {

using testing::DataDir;
using testing::DataFiles;
using Stop = LoadReport::StopKind;

DataFiles CleanFiles() {
    DataFiles files;
    files.validationLists = "SEX,1\nSEX,2\n";
    files.lists = "Approach,Y1,1\nSite,Z1,2\n";
    files.ruleDefs = "R,DataItemInList,Procedure,,,,Approach\nT,True,,,,,\n";
    files.triggerAndRulesToHrg = "h\nAPC,Default,K,R,SL1,,T,d\n";
    files.serviceLineToNPoC = "SL1,N1\n";
    files.serviceLineToOutputCode = "SL1,O1\n";
    return files;
}

class LoadReportTest : public ::testing::Test {
  protected:
    LoadReportTest() {
        data_.SetDataFileKey(testing::kTestKey);
        data_.SetReport(&report_);
    }

    const LoadReport::Table& Table(LoadReport::TableIndex index) const {
        return report_.tables[index];
    }

    ReferenceData data_;
    LoadReport report_;
};

TEST_F(LoadReportTest, NamesTheSixTablesInLoadOrder) {
    DataDir dir(CleanFiles());
    ASSERT_TRUE(data_.LoadAll(dir.path()));
    const char* names[] = {"ValidationLists.csv.enc",   "Lists.csv.enc",
                           "RuleDefs.csv.enc",          "TriggerAndRulesToHrg.csv.enc",
                           "ServiceLineToNPoC.csv.enc", "ServiceLineToOutputCode.csv.enc"};
    const int64_t rows[] = {2, 2, 2, 1, 1, 1};
    for (size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(report_.tables[i].fileName, names[i]);
        EXPECT_TRUE(report_.tables[i].attempted);
        EXPECT_TRUE(report_.tables[i].opened);
        EXPECT_EQ(report_.tables[i].rowsLoaded, rows[i]);
        EXPECT_TRUE(report_.tables[i].skippedRows.empty());
        EXPECT_FALSE(report_.tables[i].loadError.has_value());
    }
}

TEST_F(LoadReportTest, TellsWhereAndWhyReadingStopped) {
    DataFiles files = CleanFiles();
    // Line 3 has three fields; two real rows follow it.
    files.validationLists = "SEX,1\nSEX,2\nSEX,3,x\nSEX,4\nAGE,5\n";  // whole blocks
    // Exactly whole blocks and no filler: the data simply ends.
    files.serviceLineToNPoC = "SL1,NP1\n";
    ASSERT_EQ(files.serviceLineToNPoC.size() % 8, 0u);
    // A blank line with filler only after it.
    files.serviceLineToOutputCode = "SL1,O1\n\n";
    DataDir dir(files);
    ASSERT_TRUE(data_.LoadAll(dir.path()));

    const auto& lists = Table(LoadReport::kValidationLists);
    EXPECT_EQ(lists.rowsLoaded, 2);
    EXPECT_EQ(lists.stop, Stop::Record);
    EXPECT_EQ(lists.stopFieldCount, 3);
    EXPECT_EQ(lists.stopLine, 3);
    EXPECT_EQ(lists.bytesLeftUnread, std::string("SEX,4\nAGE,5\n").size());
    EXPECT_EQ(lists.acceptedRecordsAfterStop, 2);
    EXPECT_EQ(lists.firstAcceptedLineAfterStop, 4);

    EXPECT_EQ(Table(LoadReport::kServiceLineToNPoC).stop, Stop::EndOfData);

    const auto& output = Table(LoadReport::kServiceLineToOutputCode);
    EXPECT_EQ(output.stop, Stop::Record);
    EXPECT_EQ(output.stopFieldCount, 1);
    EXPECT_EQ(output.stopLine, 2);
    EXPECT_EQ(output.acceptedRecordsAfterStop, 0);

    // The trigger table's lines count its header.
    const auto& triggers = Table(LoadReport::kTriggerAndRulesToHrg);
    EXPECT_EQ(triggers.stop, Stop::Record);
    EXPECT_EQ(triggers.stopLine, 3);
    EXPECT_EQ(triggers.bytesLeftUnread, 0u);
}

TEST_F(LoadReportTest, ListsSkippedRowsAndNumbersThatDidNotConvert) {
    DataFiles files = CleanFiles();
    files.lists = "Approach,Y1,1\nApproach,Y2,1.5\nSite,Z1,2\n";
    files.ruleDefs =
        "R,DataItemInList,Procedure,,,,Approach\n"
        ",True,,,,,\n"
        "R,DataItemInLists,,,,,\n"
        "R,True,,2,x,5,\n"
        "T,True,,,,,\n";
    files.triggerAndRulesToHrg = "h\nAPC,Default,K,R,,,T,d\nAPC,Default,K,R,SL1,,T,d\n";
    files.serviceLineToNPoC = "SL1,N1\n,N2\n";
    DataDir dir(files);
    ASSERT_TRUE(data_.LoadAll(dir.path()));

    const auto& lists = Table(LoadReport::kLists);
    EXPECT_EQ(lists.rowsLoaded, 3);
    ASSERT_EQ(lists.conversionFailures.size(), 1u);
    EXPECT_EQ(lists.conversionFailures[0].line, 2);
    EXPECT_NE(lists.conversionFailures[0].reason.find("column 3"), std::string::npos);

    const auto& rules = Table(LoadReport::kRuleDefs);
    EXPECT_EQ(rules.rowsLoaded, 3);
    ASSERT_EQ(rules.skippedRows.size(), 2u);
    EXPECT_EQ(rules.skippedRows[0].line, 2);
    EXPECT_NE(rules.skippedRows[0].reason.find("rule name"), std::string::npos);
    EXPECT_EQ(rules.skippedRows[1].line, 3);
    EXPECT_NE(rules.skippedRows[1].reason.find("DataItemInLists"), std::string::npos);
    ASSERT_EQ(rules.conversionFailures.size(), 1u);
    EXPECT_EQ(rules.conversionFailures[0].line, 4);
    EXPECT_NE(rules.conversionFailures[0].reason.find("column 5"), std::string::npos);

    const auto& triggers = Table(LoadReport::kTriggerAndRulesToHrg);
    EXPECT_EQ(triggers.rowsLoaded, 1);
    ASSERT_EQ(triggers.skippedRows.size(), 1u);
    EXPECT_EQ(triggers.skippedRows[0].line, 2);
    EXPECT_NE(triggers.skippedRows[0].reason.find("service line"), std::string::npos);

    const auto& npoc = Table(LoadReport::kServiceLineToNPoC);
    ASSERT_EQ(npoc.skippedRows.size(), 1u);
    EXPECT_EQ(npoc.skippedRows[0].line, 2);
}

TEST_F(LoadReportTest, RecordsTheLoadErrorAndTheTablesNotReached) {
    DataFiles files = CleanFiles();
    files.triggerAndRulesToHrg = "h\nAPC,Default,K,R,SL1,,T,d\nAPC,Default,K,R,SL2,,Absent,d\n";
    DataDir dir(files);
    EXPECT_THROW(data_.LoadAll(dir.path()), LoadError);

    const auto& triggers = Table(LoadReport::kTriggerAndRulesToHrg);
    EXPECT_EQ(triggers.stop, Stop::LoadError);
    EXPECT_EQ(triggers.stopLine, 3);
    EXPECT_EQ(triggers.rowsLoaded, 1);
    ASSERT_TRUE(triggers.loadError.has_value());
    EXPECT_NE(triggers.loadError->find("Absent"), std::string::npos);
    EXPECT_FALSE(Table(LoadReport::kServiceLineToNPoC).attempted);
    EXPECT_FALSE(Table(LoadReport::kServiceLineToOutputCode).attempted);
    EXPECT_TRUE(Table(LoadReport::kRuleDefs).attempted);
}

TEST_F(LoadReportTest, SaysWhichFileDidNotOpen) {
    DataDir dir(CleanFiles());
    dir.Remove("ServiceLineToNPoC.csv.enc");
    EXPECT_FALSE(data_.LoadAll(dir.path()));
    const auto& npoc = Table(LoadReport::kServiceLineToNPoC);
    EXPECT_TRUE(npoc.attempted);
    EXPECT_FALSE(npoc.opened);
    EXPECT_FALSE(npoc.openError.empty());
    EXPECT_EQ(npoc.stop, Stop::NotRead);
    EXPECT_TRUE(Table(LoadReport::kServiceLineToOutputCode).opened);
}

TEST_F(LoadReportTest, NeverHoldsTheKey) {
    DataFiles files = CleanFiles();
    files.ruleDefs = "R,Bogus,,x,,,\n";
    files.triggerAndRulesToHrg = "h\nAPC,Default,K,Absent,SL1,,T,d\n";
    DataDir dir(files);
    dir.Remove("ValidationLists.csv.enc");
    EXPECT_THROW(data_.LoadAll(dir.path()), LoadError);
    for (const auto& table : report_.tables) {
        std::string texts = table.fileName + table.openError + table.loadError.value_or("");
        for (const auto& note : table.skippedRows) {
            texts += note.reason;
        }
        for (const auto& note : table.conversionFailures) {
            texts += note.reason;
        }
        EXPECT_EQ(texts.find(testing::kTestKey), std::string::npos) << table.fileName;
    }
}

TEST_F(LoadReportTest, StartsAfreshAtEachLoad) {
    DataFiles files = CleanFiles();
    files.validationLists = "SEX,1\nSEX,2,x\n";
    DataDir broken(files);
    ASSERT_TRUE(data_.LoadAll(broken.path()));
    EXPECT_EQ(Table(LoadReport::kValidationLists).stopFieldCount, 3);

    DataDir clean(CleanFiles());
    ASSERT_TRUE(data_.LoadAll(clean.path()));
    EXPECT_EQ(Table(LoadReport::kValidationLists).stopFieldCount, 1);
    EXPECT_EQ(Table(LoadReport::kValidationLists).rowsLoaded, 2);
}

}  // namespace
}  // namespace korvel
