#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korvel::cli {

// One input line, judged the way the plug-in reads a request, so that a line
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
};

}  // namespace korvel::cli
