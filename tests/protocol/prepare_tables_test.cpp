// Preparation from the plaintexts of the six tables in memory, as the fuzzers
// prepare: it must serve the answers that preparing from the encrypted data
// directory of the same texts serves.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/data_file_key.h"
#include "protocol/processor.h"
#include "support/data_dir_builder.h"
#include "support/demo_data.h"

namespace korvel::testing {
namespace {

std::array<std::string_view, 6> Tables(const DataFiles& files) {
    return {files.validationLists,   files.lists,
            files.ruleDefs,          files.triggerAndRulesToHrg,
            files.serviceLineToNPoC, files.serviceLineToOutputCode};
}

std::string Answer(const std::string& request) {
    std::vector<char> buffer(1 << 16);
    const int32_t length =
        Processor::Instance().Process(0, request.c_str(), buffer.data(), buffer.size());
    EXPECT_GT(length, 0);
    EXPECT_LE(static_cast<size_t>(length), buffer.size());
    return std::string(buffer.data(), static_cast<size_t>(length));
}

std::vector<std::string> Answers(const std::vector<std::string>& requests) {
    std::vector<std::string> answers;
    for (const std::string& request : requests) {
        answers.push_back(Answer(request));
    }
    return answers;
}

std::string Schema() {
    std::vector<char> buffer(1 << 16);
    const int32_t length = Processor::Instance().GetSchema(buffer.data(), buffer.size());
    return std::string(buffer.data(), static_cast<size_t>(length));
}

TEST(PrepareTablesTest, ServesTheAnswersOfTheDataDirectory) {
    const DataFiles demo = DemoFiles();
    const std::vector<std::string> requests = DemoRequests();
    ASSERT_FALSE(requests.empty());

    DataDir dir(demo);
    ASSERT_TRUE(DataFileKey::Set(std::string(kTestKey).c_str()));
    ASSERT_TRUE(Processor::Instance().Prepare(dir.path().c_str()));
    const std::vector<std::string> fromFiles = Answers(requests);
    const std::string schema = Schema();

    ASSERT_TRUE(Processor::Instance().PrepareTables(Tables(demo)));
    EXPECT_EQ(Answers(requests), fromFiles);
    EXPECT_EQ(Schema(), schema);
}

TEST(PrepareTablesTest, FailsAsPreparationFromFilesDoes) {
    const DataFiles demo = DemoFiles();
    DataFiles withoutApproach = demo;
    withoutApproach.lists = "Site,Z01,1\n";
    DataFiles missingList = demo;
    missingList.ruleDefs = "R,DataItemInList,Procedure,,,,NoSuchList\n";
    const std::string apc = R"({"Group":"APC","Spell":{"Id":"S1","Episodes":[]}})";
    const std::string unregistered =
        R"({"Success":false,"Errors":[{"Field":"PLUGIN","Message":"Unknown grouping method, please use APC/NAC","Value":"","Index":"","Section":"episode"}],"Episodes":[]})";

    // Lists without "Approach": both modes fail to come into service.
    EXPECT_FALSE(Processor::Instance().PrepareTables(Tables(withoutApproach)));
    // A rule naming a missing list: a load error, and no mode in service.
    ASSERT_TRUE(Processor::Instance().PrepareTables(Tables(demo)));
    EXPECT_FALSE(Processor::Instance().PrepareTables(Tables(missingList)));
    EXPECT_EQ(Answer(apc), unregistered);
    // A good set brings the modes back.
    ASSERT_TRUE(Processor::Instance().PrepareTables(Tables(demo)));
    EXPECT_NE(Answer(apc), unregistered);
}

}  // namespace
}  // namespace korvel::testing
