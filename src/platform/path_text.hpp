#pragma once

// Paths and the program's text (UTF-8). Game file names arrive as UTF-8;
// on Linux a path is those bytes, on Windows UTF-16, and a plain
// std::string conversion there would go through the ANSI code page and
// lose (or refuse) every character outside it.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace b2::platform {

std::filesystem::path path_from_utf8(std::string_view text);

// For messages and comparisons: on Windows characters without a Unicode form
// (unpaired surrogates) become U+FFFD; on Linux the path's bytes as they are.
std::string path_to_utf8(const std::filesystem::path& path);

// The program's arguments after its name, in UTF-8: on Windows from the
// wide command line (argv there is in the ANSI code page), here argv itself.
std::vector<std::string> program_arguments(int argc, char** argv);

}  // namespace b2::platform
