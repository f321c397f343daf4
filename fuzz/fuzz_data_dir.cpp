#include "fuzz_data_dir.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "protocol/data_file_key.h"
#include "protocol/processor.h"
#include "support/data_dir_builder.h"

namespace korvel::fuzzing {

namespace {

// The plain files of the demo data set, in load order.
constexpr std::array<const char*, 6> kDemoFiles = {
    "ValidationLists.csv",   "Lists.csv",
    "RuleDefs.csv",          "TriggerAndRulesToHrg.csv",
    "ServiceLineToNPoC.csv", "ServiceLineToOutputCode.csv",
};

std::string ReadDemoFile(const char* name) {
    std::ifstream in(std::string(KORVEL_DEMO_DATA_DIR) + "/" + name, std::ios::binary);
    if (!in) {
        throw std::runtime_error(std::string("cannot read demo file ") + name);
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

bool PrepareWithDemoData(int replacedFile, std::string_view replacement) {
    std::array<std::string, 6> texts;
    for (size_t i = 0; i < texts.size(); ++i) {
        texts[i] = static_cast<int>(i) == replacedFile ? std::string(replacement)
                                                       : ReadDemoFile(kDemoFiles[i]);
    }
    testing::DataDir dir(
        testing::DataFiles{texts[0], texts[1], texts[2], texts[3], texts[4], texts[5]});
    DataFileKey::Set(std::string(testing::kTestKey).c_str());
    return Processor::Instance().Prepare(dir.path().c_str());
}

}  // namespace korvel::fuzzing
