#include "support/demo_data.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace korvel::testing {

namespace {

const std::string kDemoDir = KORVEL_DEMO_DATA_DIR;

// The whole content of a demo file; throws when it cannot be read.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

DataFiles DemoFiles() {
    return DataFiles{
        ReadFile(kDemoDir + "/ValidationLists.csv"),
        ReadFile(kDemoDir + "/Lists.csv"),
        ReadFile(kDemoDir + "/RuleDefs.csv"),
        ReadFile(kDemoDir + "/TriggerAndRulesToHrg.csv"),
        ReadFile(kDemoDir + "/ServiceLineToNPoC.csv"),
        ReadFile(kDemoDir + "/ServiceLineToOutputCode.csv"),
    };
}

std::vector<std::string> DemoRequests() {
    std::vector<std::string> requests;
    std::istringstream lines(ReadFile(kDemoDir + "/spells.jsonl"));
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) {
            requests.push_back(line);
        }
    }
    return requests;
}

}  // namespace korvel::testing
