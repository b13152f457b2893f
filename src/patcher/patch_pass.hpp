#pragma once

// One patch pass: brings a game folder up to date against the mirrors.
//
// A pass fetches the manifest and the delete list together, checks every
// safe entry (32 at a time), checks the free disk space, updates the files
// that differ (3 at a time) while the reporter sends progress, waits until
// every updated file is flushed to the disk, applies the delete list, and
// ends with a summary or the error text the page shows.
// It writes only inside the game folder and never touches the player's own
// files. It blocks the pool thread that runs it until the pass has ended.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/http_client.hpp"
#include "patcher/disk_space.hpp"
#include "patcher/manifest.hpp"
#include "patcher/progress.hpp"
#include "patcher/update_file.hpp"
#include "platform/result.hpp"
#include "platform/runtime.hpp"

namespace b2::patcher {

// The summary of a pass that ended without error. `success` is always true:
// a failed pass answers with its error text instead.
struct PatchResult {
  bool success = true;
  std::string message;
  std::uint32_t files_updated = 0;
  std::uint32_t files_total = 0;
};

// {"success":true,"message":"...","files_updated":N,"files_total":M}, compact.
std::string patch_result_json(const PatchResult& r);

// How one file is checked: check_file_task in production.
using CheckTaskFn = std::function<rt::Task<bool>(std::filesystem::path target, PatchFile entry,
                                                 const std::shared_ptr<rt::Limiter>& permits)>;
// How the update tasks of a pass are started: start_update_tasks in production.
using StartUpdatesFn = std::function<std::vector<rt::Task<void>>(
    const std::filesystem::path& game_dir, const std::vector<PatchFile>& entries, const net::HttpClient& client,
    const std::shared_ptr<rt::Limiter>& permits, const std::shared_ptr<PassState>& state,
    const UpdateSettings& settings)>;

// What a pass may be given instead of the production behaviour. Tests
// shorten the waits, inject the free-space query and faulty tasks; the
// mirrors themselves come from net::mirror_bases().
struct PassSettings {
  std::function<Result<net::HttpClient>()> make_client;  // empty: build_http_client()
  ManifestFetchSchedule manifest;
  DiskCheckSettings disk;
  ReporterSettings reporter;
  UpdateSettings update;
  CheckTaskFn check_task;        // empty: check_file_task
  StartUpdatesFn start_updates;  // empty: start_update_tasks
};

// The pass with the production settings.
Result<PatchResult> run_patch(const EventSink& events, const std::filesystem::path& game_dir);
Result<PatchResult> run_patch_with(const EventSink& events, const std::filesystem::path& game_dir,
                                   const PassSettings& settings);

}  // namespace b2::patcher
