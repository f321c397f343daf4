#pragma once

#include <string>

namespace korvel::cli {

// The first line of a small file of settings (a key, a token), without its
// line end (LF or CR LF). what names the file in messages ("the key file"),
// setting what its first line holds ("the key").
// Throws SetupError when the path is a directory or cannot be read; the
// messages never show the file's content.
std::string FirstLine(const std::string& path, const std::string& what, const std::string& setting);

}  // namespace korvel::cli
