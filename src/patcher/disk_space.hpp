#pragma once

// The free-space check a pass makes before it downloads anything.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include "platform/result.hpp"

namespace b2::patcher {

// The folders whose volume is asked: the game folder, then the root of its
// path when that is a different path.
std::vector<std::filesystem::path> disk_candidates(const std::filesystem::path& game_dir);

struct DiskCheckSettings {
  // The free bytes of the volume holding a folder, or an OS error text.
  std::function<Result<std::uint64_t>(const std::filesystem::path&)> free_space;  // empty: the platform's
  // Attempt n of a candidate that failed or answered 0 is followed by a
  // blocking pause of n times this.
  std::chrono::milliseconds pause_unit{150};
  std::function<void(std::chrono::milliseconds)> sleep;  // empty: std::this_thread::sleep_for
  int attempts = 3;
};

// Succeeds when the first non-zero answer covers `needed`, or when no
// candidate gave one (the pass then goes on unchecked); fails with
// "Not enough disk space: need {:.0} MB, have {:.0} MB free" otherwise.
Status check_disk_space(const std::vector<std::filesystem::path>& candidates, std::uint64_t needed,
                        const DiskCheckSettings& settings = {});

}  // namespace b2::patcher
