#pragma once

// Whether any file of the game folder differs from the mirrors' manifest,
// decided file by file as a patch pass decides it, without downloading,
// deleting, logging or reporting progress. Blocks the pool thread that runs
// it until the answer is known.

#include <filesystem>

#include "patcher/manifest.hpp"
#include "patcher/patch_pass.hpp"
#include "platform/result.hpp"

namespace b2::patcher {

struct PendingSettings {
  std::function<Result<net::HttpClient>()> make_client;  // empty: build_http_client()
  ManifestFetchSchedule manifest;
  CheckTaskFn check_task;  // empty: check_file_task
};

// True as soon as the checks, awaited in manifest order, reach one that
// answers true or failed; the checks not yet awaited run on to their end
// and their answers are dropped. False when every safe entry is up to date.
// Errors: the client's or the manifest fetch's text, unchanged.
Result<bool> has_pending_updates(const std::filesystem::path& game_dir);
Result<bool> has_pending_updates_with(const std::filesystem::path& game_dir, const PendingSettings& settings);

}  // namespace b2::patcher
