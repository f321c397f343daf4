#include "cli/explain_command.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <korvel/korvel.h>
#include <rapidjson/document.h>

#include "cli/exit_status.h"
#include "cli/request_inputs.h"
#include "cli/request_line.h"
#include "cli/trace_text.h"

namespace korvel::cli {

namespace {

// Colour for a person at a terminal, unless NO_COLOR asks for none.
bool WantColour() {
    const char* none = std::getenv("NO_COLOR");
    return isatty(fileno(stdout)) == 1 && (none == nullptr || *none == '\0');
}

void Write(const std::string& text) {
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
        throw SetupError(std::string("cannot write standard output: ") + std::strerror(errno));
    }
}

}  // namespace

int RunExplain(const ExplainOptions& options) {
    RequestInputs inputs(options.requests);
    const std::unique_ptr<PluginLoader> plugin = LoadAndPrepare(options.plugin);
    ExplainCaller caller(*plugin);
    const int32_t flags = options.all ? KORVEL_EXPLAIN_ALL : 0;
    const bool colour = !options.json && WantColour();

    uint64_t lines = 0;
    uint64_t notRequests = 0;
    SourcedRequest request;
    while (inputs.Next(request)) {
        ++lines;
        const RequestLine& judged = request.request;
        const std::string where = request.file + ":" + std::to_string(request.line);
        for (const std::string& reported : request.reported) {
            std::fflush(stdout);
            std::fprintf(stderr, "%s: %s\n", where.c_str(), reported.c_str());
        }
        if (!judged.isRequest()) {
            ++notRequests;
            std::fflush(stdout);
            std::fprintf(stderr, "%s: %s\n", where.c_str(), judged.problem.c_str());
            if (!options.json) {
                continue;
            }
        }
        std::string_view trace;
        const PluginCaller::Answer answer = caller.Explain(judged.request, flags, trace);
        if (answer == PluginCaller::Answer::kTooLong) {
            throw SetupError("the trace of " + where + " is longer than the plug-in can " +
                             "report; try without --all");
        }
        if (answer != PluginCaller::Answer::kWhole) {
            throw SetupError("the plug-in gave no trace for " + where);
        }
        if (options.json) {
            Write(std::string(trace) + "\n");
            continue;
        }
        rapidjson::Document document;
        document.Parse(trace.data(), trace.size());
        if (document.HasParseError()) {
            throw SetupError("the plug-in's trace for " + where + " is not valid JSON");
        }
        Write((lines > 1 ? "\n" : "") + where + "\n" + TraceText(document, colour));
    }
    if (std::fflush(stdout) != 0) {
        throw SetupError(std::string("cannot write standard output: ") + std::strerror(errno));
    }
    if (notRequests > 0) {
        std::fprintf(stderr, "korvel: %llu of %llu lines were not requests\n",
                     static_cast<unsigned long long>(notRequests),
                     static_cast<unsigned long long>(lines));
        return kExitSomeLinesNotRequests;
    }
    return kExitOk;
}

}  // namespace korvel::cli
