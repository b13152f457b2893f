#pragma once

// The free-space check a pass makes before it downloads anything.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include "platform/disk_space.hpp"
#include "platform/result.hpp"

namespace b2::patcher {

struct DiskCheckSettings {
  // The space of the volume holding a folder, or an OS error text.
  std::function<Result<platform::VolumeSpace>(const std::filesystem::path&)> free_space;  // empty: the file system's
  // The folder at the root of the volume holding a folder.
  std::function<Result<std::filesystem::path>(const std::filesystem::path&)> volume_path;  // empty: the file system's
  // Attempt n of a candidate that failed or answered 0 is followed by a
  // blocking pause of n times this, on the process-wide clock.
  std::chrono::milliseconds pause_unit{150};
  int attempts = 3;
};

// The folders whose volume is asked: the game folder, then the mount point
// of the file system that holds it, when that is another path (never a
// folder of another file system, such as "/" above a game on its own
// volume). Only the game folder when the mount point cannot be learned.
std::vector<std::filesystem::path> disk_candidates(const std::filesystem::path& game_dir,
                                                   const DiskCheckSettings& settings = {});

// Succeeds when the first non-zero answer covers `needed`, or when no
// candidate gave one (the pass then goes on unchecked); fails with
// "Not enough disk space: need {:.0} MB, have {:.0} MB free" otherwise. A
// volume of known size with nothing free is an answer as well, and decides
// at once: a full volume stops the pass before it downloads.
Status check_disk_space(const std::vector<std::filesystem::path>& candidates, std::uint64_t needed,
                        const DiskCheckSettings& settings = {});

}  // namespace b2::patcher
