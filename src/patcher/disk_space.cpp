/*
 * Chooses the folders whose volume is asked for its space and compares the free bytes with what is
 * needed. Candidates are tried in order until one gives a usable answer, and that answer alone
 * decides. Only a usable answer that is too small fails the check.
 */
#include "patcher/disk_space.hpp"

#include <fmt/format.h>

#include "platform/clock.hpp"
#include "platform/file_system.hpp"
#include "platform/log.hpp"
#include "platform/path_text.hpp"

namespace b2::patcher {

namespace fs = std::filesystem;

std::vector<fs::path> disk_candidates(const fs::path& game_dir) {
  std::vector<fs::path> out{game_dir};
  auto volume = platform::file_system().volume_path(game_dir);
  if (!volume) return out;
  fs::path folder = game_dir.lexically_normal();
  // A trailing slash survives normalising as an empty last component: "/games/b2/" becomes
  // "/games/b2" here and can then equal the mount point. A bare root has no relative path and
  // stays as it is.
  if (folder.has_relative_path() && !folder.has_filename()) folder = folder.parent_path();
  if (volume->lexically_normal() != folder) out.push_back(std::move(*volume));
  return out;
}

Status check_disk_space(const std::vector<fs::path>& candidates, std::uint64_t needed,
                        const DiskCheckSettings& settings) {
  platform::FileSystem& disk = platform::file_system();
  auto pause = [&clock = platform::clock()](std::chrono::milliseconds d) { clock.sleep_for(d); };
  for (const auto& candidate : candidates) {
    for (int attempt = 1; attempt <= settings.attempts; ++attempt) {
      auto space = disk.volume_space(candidate);
      if (!space) {
        log::warn(log::kPatcher, "Disk space query failed for {} on attempt {}: {}", platform::path_to_utf8(candidate),
                  attempt, space.error());
      } else if (space->free_bytes == 0 && space->total_bytes == 0) {
        // A file system that tells nothing of its size (some network and
        // user-space ones) answers 0 for free as well; that is no answer.
        log::warn(log::kPatcher, "Disk space query returned 0 for {} on attempt {}", platform::path_to_utf8(candidate),
                  attempt);
      } else {
        // Later candidates are not asked after this, whichever way the comparison goes.
        const std::uint64_t free = space->free_bytes;
        if (free >= needed) return {};
        std::string text = fmt::format("Not enough disk space: need {:.0f} MB, have {:.0f} MB free",
                                       static_cast<double>(needed) / 1048576.0, static_cast<double>(free) / 1048576.0);
        log::error(log::kPatcher, "{}", text);
        return fail(std::move(text));
      }
      // The pause also follows the last attempt: with the defaults, a silent candidate costs 150 +
      // 300 + 450 = 900 ms.
      pause(settings.pause_unit * attempt);
    }
  }
  log::warn(log::kPatcher, "Could not verify disk space after all attempts; proceeding without check");
  return {};
}

}  // namespace b2::patcher
