#pragma once

#include <optional>
#include <string>
#include <string_view>

// The command line's help texts: one table of faces, from which `vornel --help`, `vornel FACE
// --help`, a face's usage on a wrong argument and the man page (help2man reads `--help`) come.
namespace vornel::cli {

// A face the command line has, by the name it is called with; nullopt for none.
std::optional<std::string_view> known_face(std::string_view name);

// Every face, the desktop program's options, the general options and the exit codes.
std::string general_help();
// One face: its usage line, what it does and its options.
std::string face_help(std::string_view face);
// `vornel --version`: the version, then the commit built from.
std::string version_text();

}  // namespace vornel::cli
