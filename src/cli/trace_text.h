#pragma once

#include <string>

#include <rapidjson/document.h>

namespace korvel::cli {

// The text form of a trace that KORVEL_Explain wrote, for a person at a
// terminal: the response in brief, then per episode its checks, dominant
// procedure, the rules per group key with the values that decided each
// condition, dominance and mappings, then the spell level. Indented, short
// lines; with colour, ANSI colours mark what held and what did not.
std::string TraceText(const rapidjson::Value& trace, bool colour);

}  // namespace korvel::cli
