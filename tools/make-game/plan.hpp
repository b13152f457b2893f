#pragma once

// What a generated game holds: file names, sizes and kinds of content.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace b2::game {

// How a file's bytes look, which decides how well it compresses.
enum class Kind { executable, text, binary, media, archive };

struct PlannedFile {
  std::string name;  // "/" separators, UTF-8
  std::uint64_t size = 0;
  Kind kind = Kind::binary;
};

// `files` entries whose sizes add up to exactly `bytes`, the same for the
// same arguments on every run. "Brimholt2.exe" and "config.exe" come first.
std::vector<PlannedFile> plan_game(std::size_t files, std::uint64_t bytes, std::uint64_t seed);

}  // namespace b2::game
