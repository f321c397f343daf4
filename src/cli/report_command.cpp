#include "cli/report_command.h"

#include <fstream>
#include <iterator>

#include "cli/exit_status.h"
#include "cli/output_file.h"
#include "cli/report_page.h"

namespace korvel::cli {

int RunReport(const std::string& summaryFile, const std::string& output) {
    if (NameOneFile(summaryFile, output) && !output.empty() && output != "-") {
        throw SetupError("the report file " + output + " is also the summary");
    }
    std::ifstream in(summaryFile, std::ios::binary);
    if (!in) {
        throw SetupError("cannot read the summary " + summaryFile);
    }
    const std::string json((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        throw SetupError("cannot read the summary " + summaryFile);
    }
    std::string page;
    try {
        page = ReportPage(json);
    } catch (const SetupError& error) {
        throw SetupError(summaryFile + ": " + error.what());
    }
    OutputFile file(output);
    file.Write(page);
    file.Commit();
    return kExitOk;
}

}  // namespace korvel::cli
