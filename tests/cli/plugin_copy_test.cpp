// Private copies of the plug-in: each has a data set of its own, so one can
// be prepared (or fail to be) while another goes on answering.
#include <dirent.h>

#include <memory>
#include <string>
#include <string_view>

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

TEST(PluginCopy, AMissingLibraryIsASetUpError) {
    TempDir dir;
    EXPECT_THROW(PluginCopy(dir.File("libnone.so")), cli::SetupError);
    EXPECT_THROW(PluginCopy(dir.Write("libjunk.so", "not a library")), cli::SetupError);
}

}  // namespace
}  // namespace korvel::testing
