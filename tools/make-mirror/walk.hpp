#pragma once

// Lists the files of a game folder.
//
// Symbolic links are refused rather than followed: a link can point outside
// the game folder (publishing files nobody meant to ship), two links can name
// one file, and the launcher writes plain files only, so a link would never
// be reproduced on a player's disk anyway. Sockets, pipes and devices are
// refused too. Empty folders are not published: the manifest lists files.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/result.hpp"

namespace b2::mirror {

struct GameFile {
  std::string name;            // relative to the game folder, "/" separators, bytes as on disk
  std::filesystem::path path;  // where to read it
  std::uint64_t size = 0;      // at the time of the walk
};

// Every regular file below `root`, sorted by name (byte order). Fails on a
// folder or file that cannot be read, a link, or a special file.
Result<std::vector<GameFile>> list_game_files(const std::filesystem::path& root);

}  // namespace b2::mirror
