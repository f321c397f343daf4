#include "base_data.h"

#include <array>

#include "protocol/processor.h"
#include "support/demo_data.h"
#include "support/minimal_data_files.h"

namespace korvel::fuzzing {

bool PrepareWith(BaseData base, int replacedFile, std::string_view replacement) {
    // Read once: the fuzzers prepare for every input.
    static const testing::DataFiles demo = testing::DemoFiles();
    static const testing::DataFiles minimal = testing::MinimalDataFiles();
    const testing::DataFiles& files = base == BaseData::Demo ? demo : minimal;
    std::array<std::string_view, 6> tables = {
        files.validationLists,   files.lists,
        files.ruleDefs,          files.triggerAndRulesToHrg,
        files.serviceLineToNPoC, files.serviceLineToOutputCode,
    };
    if (replacedFile >= 0 && replacedFile < static_cast<int>(tables.size())) {
        tables[static_cast<size_t>(replacedFile)] = replacement;
    }
    return Processor::Instance().PrepareTables(tables);
}

}  // namespace korvel::fuzzing
