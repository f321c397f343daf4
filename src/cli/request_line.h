#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::cli {

// One input line, judged by the plug-in's own request reader, so that a line
// the plug-in can only answer with "{}" is reported with the reason.
struct RequestLine {
    // The text handed to the plug-in: the line itself, or a bare spell
    // wrapped into a request of the --mode.
    std::string request;
    // Empty when the line is a request; else what is wrong with it.
    std::string problem;
    // "Group" of the request, when it has one, and the "Id" of its spell.
    std::string group;
    std::string spellId;
    // Number of episode objects the request holds.
    uint64_t episodes = 0;

    // A field of the spell or of an episode given a JSON number, which the
    // plug-in does not read (it reads strings only): the field's name and
    // the number as written. One entry per field, in order of appearance.
    struct NumberValue {
        std::string field;
        std::string text;
        bool inList = false;  // an element of a list field's array
    };
    std::vector<NumberValue> numberValues;

    bool isRequest() const { return problem.empty(); }
    // The line's bytes are the problem (a NUL byte, text that is not UTF-8):
    // such a line is answered with "{}" without asking the plug-in, so the
    // output stays UTF-8 and agrees with the report.
    bool textProblem() const { return textProblem_; }

    // mode: "APC", "NAC" or empty. With a mode, an object that has neither
    // "Group" nor "Spell" is a bare spell and is wrapped into
    // {"Group":mode,"Spell":line}.
    static RequestLine Judge(std::string_view line, std::string_view mode);
    // A line whose source found it to be no request, for the reason given:
    // judged as above for what it holds, and answered "{}" without asking
    // the plug-in, as a line whose bytes are the problem is.
    static RequestLine Refused(std::string_view line, std::string_view mode, std::string reason);

  private:
    // Why the line is not a request, found in its JSON; empty when nothing
    // is found.
    static RequestLine Explain(std::string_view line, std::string_view mode);

    // The problem lies in the bytes of the text (a NUL, not UTF-8) rather
    // than in the request's shape.
    bool textProblem_ = false;
};

}  // namespace korvel::cli
