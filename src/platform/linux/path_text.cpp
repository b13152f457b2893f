/*
 * Converts between text and paths without changing a byte, and lists the program's arguments
 * without its own name.
 */
#include "platform/path_text.hpp"

namespace b2::platform {

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(std::string(text)); }

std::string path_to_utf8(const std::filesystem::path& path) { return path.string(); }

std::vector<std::string> program_arguments(int argc, char** argv) {
  // With argc 0 nothing is skipped, which keeps the range empty instead of reversed.
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

}  // namespace b2::platform
