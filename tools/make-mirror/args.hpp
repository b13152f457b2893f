#pragma once

// Command line of b2-make-mirror.

#include <filesystem>
#include <string>
#include <vector>

#include "platform/result.hpp"

namespace b2::mirror {

// Level 9 makes copies of game data about 15 % larger than level 19 in a
// tenth of its time or less, which matters when a release is published many
// times while it is tested; an operator who publishes once and serves for
// months can still ask for 19 (or up to 22).
inline constexpr int kDefaultLevel = 9;

struct Options {
  int level = kDefaultLevel;
  std::vector<std::string> no_zst;   // game-relative names, "/" separators
  std::vector<std::string> deletes;  // names for files_delete.json, in the order given
  std::filesystem::path news;        // empty: publish "{}"
  std::filesystem::path game;
  std::filesystem::path mirror;
  bool help = false;
};

std::string usage_text();

// Parses argv[1..]. A usage error is reported as its text.
Result<Options> parse_args(const std::vector<std::string>& args);

}  // namespace b2::mirror
