// Private copies of the plug-in: each has a data set of its own, so one can
// be prepared (or fail to be) while another goes on answering.
#include <dirent.h>

#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/cli_fixture.h"
#include "cli/exit_status.h"
#include "cli/plugin_loader.h"
#include "support/plugin_library.h"

namespace korvel::testing {
namespace {

using cli::PluginCaller;
using cli::PluginCopy;

// The descriptors this process has open.
int OpenDescriptors() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir) != nullptr) {
            ++count;
        }
        closedir(dir);
    }
    return count;
}

std::string Answer(const PluginCopy& copy, const std::string& request) {
    PluginCaller caller(copy.plugin());
    std::string_view response;
    EXPECT_EQ(caller.Process(request, response), PluginCaller::Answer::kWhole);
    return std::string(response);
}

const std::string kUnknownMode =
    "{\"Success\":false,\"Errors\":[{\"Field\":\"PLUGIN\",\"Message\":\"Unknown grouping method, "
    "please use APC/NAC\",\"Value\":\"\",\"Index\":\"\",\"Section\":\"episode\"}],\"Episodes\":[{"
    "\"Id\":\"E1\",\"Success\":false}]}";

TEST(PluginCopy, EachCopyKeepsItsOwnDataSet) {
    const DataDir good(SmallDataFiles());
    const DataDir broken(SmallDataFiles());
    broken.Remove("Lists.csv.enc");

    const PluginCopy serving(PluginPath());
    ASSERT_TRUE(serving.plugin().SetDataFileKey(std::string(kTestKey)));
    ASSERT_TRUE(serving.plugin().Prepare(good.path()));

    // A second copy that fails to prepare leaves the first in service.
    const PluginCopy failed(PluginPath());
    ASSERT_TRUE(failed.plugin().SetDataFileKey(std::string(kTestKey)));
    EXPECT_FALSE(failed.plugin().Prepare(broken.path()));
    EXPECT_EQ(Answer(failed, ApcRequest("S1")), kUnknownMode);
    EXPECT_EQ(Answer(serving, ApcRequest("S1")), ApcResponse("S1"));
    EXPECT_EQ(serving.plugin().path(), PluginPath());
}

TEST(PluginCopy, ACopyMadeAfterAnotherWentStartsUnprepared) {
    const DataDir good(SmallDataFiles());
    const int before = OpenDescriptors();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        auto copy = std::make_unique<PluginCopy>(PluginPath());
        EXPECT_EQ(Answer(*copy, ApcRequest("S1")), kUnknownMode);
        ASSERT_TRUE(copy->plugin().SetDataFileKey(std::string(kTestKey)));
        ASSERT_TRUE(copy->plugin().Prepare(good.path()));
        // This thread called the copy and lives on, which keeps the copy
        // loaded after it goes, under its old name: the next copy must not
        // be taken for it.
        EXPECT_EQ(Answer(*copy, ApcRequest("S1")), ApcResponse("S1"));
        copy.reset();
    }
    EXPECT_EQ(OpenDescriptors(), before);
}

// The small data set with other output codes: the same requests get other
// answers.
DataFiles RenamedOutputCodes() {
    DataFiles files = SmallDataFiles();
    files.serviceLineToOutputCode = "SL1,X1\nSL2,X2\nNCBSL1,XN\n";
    return files;
}

std::string Renamed(std::string response) {
    for (const auto& [from, to] : {std::pair{"\"O1\"", "\"X1\""}, std::pair{"\"O2\"", "\"X2\""},
                                   std::pair{"\"N1\"", "\"XN\""}}) {
        for (size_t at = response.find(from); at != std::string::npos;
             at = response.find(from, at)) {
            response.replace(at, 4, to);
        }
    }
    return response;
}

// Two copies, a prepared with the small data set and b with the renamed
// output codes.
class TwoPreparedCopies : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const auto& [copy, data] : {std::pair{&a, &first}, std::pair{&b, &second}}) {
            ASSERT_TRUE(copy->plugin().SetDataFileKey(std::string(kTestKey)));
            ASSERT_TRUE(copy->plugin().Prepare(data->path()));
        }
    }

    const DataDir first{SmallDataFiles()};
    const DataDir second{RenamedOutputCodes()};
    const PluginCopy a{PluginPath()};
    const PluginCopy b{PluginPath()};
};

TEST_F(TwoPreparedCopies, AnswerEachFromItsOwnDataInterleaved) {
    ASSERT_NE(Renamed(ApcResponse("S1")), ApcResponse("S1"));

    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        const std::string id = "S" + std::to_string(i);
        const bool nac = i % 3 == 0;
        const std::string request = nac ? NacRequest(id) : ApcRequest(id);
        const std::string expected = nac ? NacResponse(id) : ApcResponse(id);
        // Now one copy first, now the other.
        const PluginCopy& one = i % 2 == 0 ? a : b;
        const PluginCopy& other = i % 2 == 0 ? b : a;
        EXPECT_EQ(Answer(one, request), &one == &a ? expected : Renamed(expected));
        EXPECT_EQ(Answer(other, request), &other == &a ? expected : Renamed(expected));
    }
}

TEST_F(TwoPreparedCopies, AnswerFromManyThreadsAtOnce) {
    std::vector<int> wrong(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            PluginCaller caller((t % 2 == 0 ? a : b).plugin());
            for (int i = 0; i < 200; ++i) {
                const std::string id = "T" + std::to_string(t) + "-" + std::to_string(i);
                std::string_view response;
                const bool answered =
                    caller.Process(ApcRequest(id), response) == PluginCaller::Answer::kWhole;
                const std::string expected =
                    t % 2 == 0 ? ApcResponse(id) : Renamed(ApcResponse(id));
                wrong[t] += !answered || response != expected;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_THAT(wrong, ::testing::Each(0));
}

TEST(PluginCopy, AMissingLibraryIsASetUpError) {
    TempDir dir;
    EXPECT_THROW(PluginCopy(dir.File("libnone.so")), cli::SetupError);
    EXPECT_THROW(PluginCopy(dir.Write("libjunk.so", "not a library")), cli::SetupError);
}

}  // namespace
}  // namespace korvel::testing
