#include "patcher/disk_space.hpp"

#include <thread>

#include <fmt/format.h>

#include "platform/disk_space.hpp"
#include "platform/log.hpp"

namespace b2::patcher {

std::vector<std::filesystem::path> disk_candidates(const std::filesystem::path& game_dir) {
  std::vector<std::filesystem::path> out{game_dir};
  const std::filesystem::path root("/");
  if (game_dir != root) out.push_back(root);
  return out;
}

Status check_disk_space(const std::vector<std::filesystem::path>& candidates, std::uint64_t needed,
                        const DiskCheckSettings& settings) {
  auto query = settings.free_space ? settings.free_space : platform::free_disk_space;
  auto pause = [&](std::chrono::milliseconds d) {
    if (settings.sleep) {
      settings.sleep(d);
    } else {
      std::this_thread::sleep_for(d);
    }
  };
  for (const auto& candidate : candidates) {
    for (int attempt = 1; attempt <= settings.attempts; ++attempt) {
      auto free = query(candidate);
      if (!free) {
        log::warn(log::kPatcher, "Disk space query failed for {} on attempt {}: {}", candidate.string(), attempt,
                  free.error());
      } else if (*free == 0) {
        log::warn(log::kPatcher, "Disk space query returned 0 for {} on attempt {}", candidate.string(), attempt);
      } else {
        if (*free >= needed) return {};
        std::string text = fmt::format("Not enough disk space: need {:.0f} MB, have {:.0f} MB free",
                                       static_cast<double>(needed) / 1048576.0,
                                       static_cast<double>(*free) / 1048576.0);
        log::error(log::kPatcher, "{}", text);
        return fail(std::move(text));
      }
      pause(settings.pause_unit * attempt);
    }
  }
  log::warn(log::kPatcher, "Could not verify disk space after all attempts; proceeding without check");
  return {};
}

}  // namespace b2::patcher
