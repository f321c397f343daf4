#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korvel::cli {

// One input line, judged by the plug-in's own request reader, so that a line
// the plug-in can only answer with "{}" is reported with the reason.
struct RequestLine {
    // The text handed to the plug-in: the line itself, or a bare spell
    // wrapped into a request of the --mode.
    std::string request;
    // Empty when the line is a request; else what is wrong with it.
    std::string problem;
    // "Group" of the request, when it has one.
    std::string group;
    // Number of episode objects the request holds.
    uint64_t episodes = 0;

    bool isRequest() const { return problem.empty(); }

    // mode: "APC", "NAC" or empty. With a mode, an object that has neither
    // "Group" nor "Spell" is a bare spell and is wrapped into
    // {"Group":mode,"Spell":line}.
    static RequestLine Judge(std::string_view line, std::string_view mode);

  private:
    // Why the line is not a request, found in its JSON; empty when nothing
    // is found.
    static RequestLine Explain(std::string_view line, std::string_view mode);

    // The problem lies in the bytes of the text (a NUL, not UTF-8) rather
    // than in the request's shape.
    bool textProblem_ = false;
};

}  // namespace korvel::cli
