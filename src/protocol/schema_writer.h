#pragma once

#include <cstdint>

#include "modes/mode_processor.h"
#include "protocol/bounded_output.h"

namespace korvel {

// Writes the schema document: the registered modes in registry order, each
// with its constants, its field lists and the catalogue's types and
// attributes. Built anew on every call.
void WriteSchema(const ModeRegistry& modes, BoundedOutput& output);

}  // namespace korvel
