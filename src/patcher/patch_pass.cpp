#include "patcher/patch_pass.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "net/mirrors.hpp"
#include "patcher/file_check.hpp"
#include "patcher/file_io.hpp"
#include "patcher/local_path.hpp"
#include "patcher/pass_state.hpp"
#include "patcher/path_rules.hpp"
#include "patcher/remote_path.hpp"
#include "patcher/target_groups.hpp"
#include "platform/log.hpp"
#include "platform/path_text.hpp"

namespace b2::patcher {

std::string patch_result_json(const PatchResult& r) {
  return fmt::format(R"({{"success":{},"message":{},"files_updated":{},"files_total":{}}})",
                     r.success ? "true" : "false", json_string(r.message), r.files_updated, r.files_total);
}

namespace {

std::uint32_t count32(std::size_t n) {
  return n > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                       : static_cast<std::uint32_t>(n);
}

void emit_complete(const EventSink& events, std::uint32_t manifest_count) {
  PatchProgress p;
  p.status = "complete";
  p.files_total = manifest_count;
  p.files_done = manifest_count;
  p.percent = 100.0;
  (void)emit_patch_progress(events, std::move(p));
}

// A pass that ends between decoding a file and deleting its compressed copy
// leaves the copy behind, and every later pass finds the file up to date and
// never looks at it again, so the copies beside up-to-date files are removed
// here. Spared: a name that is itself a file of the manifest (or the copy an
// update task of this pass is about to write), in the same case-folded form
// the task grouping uses; a player's file, judged by the name that would be
// opened; and a folder, which unlink refuses. A missing copy is the common
// case and costs one failed unlink, no stat.
// Only a name with "zst" in it, in any letter case, can be one file with a
// compressed copy; the rest need no comparing.
bool may_name_a_copy(std::string_view name) {
  for (std::size_t i = 0; i + 3 <= name.size(); ++i) {
    if ((name[i] | 0x20) == 'z' && (name[i + 1] | 0x20) == 's' && (name[i + 2] | 0x20) == 't') return true;
  }
  return false;
}

void remove_stale_copies(const std::filesystem::path& game_dir, const std::vector<PatchFile>& manifest,
                         const std::vector<std::size_t>& up_to_date, const std::vector<PatchFile>& to_update) {
  if (up_to_date.empty()) return;
  std::unordered_set<std::string> spared;
  for (const auto& e : manifest) {
    if (is_safe_relative_path(e.file_name) && may_name_a_copy(e.file_name))
      spared.insert(target_key(local_target(game_dir, e.file_name)));
  }
  for (const auto& e : to_update) spared.insert(target_key(compressed_copy_path(local_target(game_dir, e.file_name))));

  std::vector<std::filesystem::path> copies;
  copies.reserve(up_to_date.size());
  std::string relative;
  for (std::size_t i : up_to_date) {
    const std::string& name = manifest[i].file_name;
    // The copy's name relative to the folder, formed on the text as
    // compressed_copy_path forms it on the path: the last segment renamed.
    relative.assign(name);
    std::ranges::replace(relative, '\\', '/');
    const std::size_t cut = relative.rfind('/') + 1;  // 0 without a "/"
    relative.replace(cut, std::string::npos, compressed_copy_name(std::string_view(relative).substr(cut)));
    if (is_protected_path(relative)) continue;
    std::filesystem::path copy = game_dir / relative;
    if (!spared.empty() && spared.contains(target_key(copy))) continue;
    copies.push_back(std::move(copy));
  }

  // One unlink each, in slices on the pool: on a large game the calls cost
  // more waiting for the file system than working out the names.
  auto unlink_all = [&disk = platform::file_system()](std::span<const std::filesystem::path> slice) {
    for (const auto& copy : slice) {
      auto removed = disk.unlink(copy);
      if (removed) {
        log::info(log::kPatcher, "Removed leftover compressed copy: {}", platform::path_to_utf8(copy));
      } else if (!platform::is_not_found(removed.error())) {
        log::debug(log::kPatcher, "Leftover compressed copy {} not removed: {}", platform::path_to_utf8(copy),
                   std::error_code(removed.error(), std::generic_category()).message());
      }
    }
  };
  // At most eight slices, none smaller than 256 names.
  const std::span<const std::filesystem::path> all(copies);
  const std::size_t count = std::clamp<std::size_t>((all.size() + 255) / 256, 1, 8);
  const std::size_t per_slice = (all.size() + count - 1) / count;
  std::vector<rt::Task<void>> slices;
  for (std::size_t at = per_slice; at < all.size(); at += per_slice) {
    const auto slice = all.subspan(at, std::min(per_slice, all.size() - at));
    try {
      slices.push_back(rt::spawn([slice, unlink_all] { unlink_all(slice); }));
    } catch (...) {
      unlink_all(slice);
    }
  }
  unlink_all(all.first(std::min(per_slice, all.size())));
  for (const auto& t : slices) t.wait();
}

}  // namespace

Result<PatchResult> run_patch(const EventSink& events, const std::filesystem::path& game_dir) {
  return run_patch_with(events, game_dir, PassSettings{});
}

Result<PatchResult> run_patch_with(const EventSink& events, const std::filesystem::path& game_dir,
                                   const PassSettings& settings) {
  auto client_or = settings.make_client ? settings.make_client() : net::build_http_client();
  if (!client_or) return fail(std::move(client_or.error()));
  const net::HttpClient client = std::move(*client_or);

  {
    PatchProgress checking;
    checking.status = "checking";
    (void)emit_patch_progress(events, std::move(checking));
  }

  // The delete list is asked while the manifest fetch runs; the pass goes on
  // only when both are done. Its address is taken here, before the manifest
  // fetch can move the active mirror, so a pool thread that starts late
  // still asks the mirror that was active when the pass began.
  auto delete_task = rt::spawn([client, url = net::delete_list_url()] { return fetch_delete_list(client, url); });
  auto manifest_or = fetch_manifest(client, settings.manifest);
  const auto& delete_outcome = delete_task.wait();
  std::optional<std::vector<PatchFile>> delete_list;
  if (delete_outcome) delete_list = *delete_outcome;

  if (!manifest_or) {
    log::error(log::kPatcher, "Failed to fetch manifest: {}", manifest_or.error());
    return fail(std::move(manifest_or.error()));
  }
  const std::vector<PatchFile> manifest = std::move(*manifest_or);
  const std::uint32_t manifest_count = count32(manifest.size());
  log::info(log::kPatcher, "Manifest loaded: {} files", manifest.size());

  // Check phase: every task is handed in, largest file first, in batches
  // that start once whole; the limiter lets 32 run at a time. The answers
  // are read in manifest order.
  auto check_permits = rt::Limiter::make(kCheckPermits);
  const CheckTaskFn& check = settings.check_task ? settings.check_task : CheckTaskFn(check_file_task);
  std::vector<std::pair<std::size_t, rt::Task<bool>>> checks;
  std::vector<std::uint64_t> check_sizes;
  checks.reserve(manifest.size());
  check_sizes.reserve(manifest.size());
  for (std::size_t i = 0; i < manifest.size(); ++i) {
    const PatchFile& entry = manifest[i];
    if (!is_safe_relative_path(entry.file_name)) {
      log::warn(log::kPatcher, "Skipping unsafe filename: {}", entry.file_name);
      continue;
    }
    checks.emplace_back(i, rt::Task<bool>{});
    check_sizes.push_back(entry.size);
  }
  {
    rt::Limiter::Batches batches(*check_permits, kCheckBatch);
    for (std::size_t k : check_order(check_sizes)) {
      auto& [index, task] = checks[k];
      const PatchFile& entry = manifest[index];
      batches.next();
      try {
        task = check(local_target(game_dir, entry.file_name), entry, check_permits);
      } catch (...) {
        // A check that could not even start counts like one that failed.
      }
    }
  }
  std::vector<PatchFile> to_update;
  std::vector<std::size_t> up_to_date;
  up_to_date.reserve(checks.size());
  for (auto& [index, task] : checks) {
    // A fault in a check counts as a file that needs updating.
    bool update = true;
    if (task.valid()) {
      const auto& answer = task.wait();
      update = !answer || *answer;
    }
    if (update)
      to_update.push_back(manifest[index]);
    else
      up_to_date.push_back(index);
  }
  checks.clear();
  // Before any update task runs, so none of them shares a file with this.
  remove_stale_copies(game_dir, manifest, up_to_date, to_update);
  log::info(log::kPatcher, "{} files need updating", to_update.size());

  if (to_update.empty()) {
    emit_complete(events, manifest_count);
    return PatchResult{true, "All files are up to date.", 0, manifest_count};
  }

  // A sum that would wrap must not pass the disk check.
  std::uint64_t needed = 0;
  for (const auto& e : to_update) {
    needed = e.size > std::numeric_limits<std::uint64_t>::max() - needed ? std::numeric_limits<std::uint64_t>::max()
                                                                         : needed + e.size;
  }

  (void)platform::file_system().create_directories(game_dir);

  if (auto space = check_disk_space(disk_candidates(game_dir), needed, settings.disk); !space) {
    return fail(std::move(space.error()));
  }

  auto state = std::make_shared<PassState>();
  auto control = std::make_shared<ReporterControl>();
  const std::uint32_t update_count = count32(to_update.size());
  auto reporter = report_progress(events, needed, update_count, state, control, settings.reporter);

  // Verified files are flushed to the disk off the update permits; the pass
  // waits for every flush before it goes on to the delete list.
  UpdateSettings update = settings.update;
  auto flusher = std::make_shared<FileFlusher>(state);
  update.flusher = flusher;

  auto update_permits = rt::Limiter::make(kUpdatePermits);
  std::vector<rt::Task<void>> updates;
  try {
    updates = settings.start_updates
                  ? settings.start_updates(game_dir, to_update, client, update_permits, state, update)
                  : start_update_tasks(game_dir, to_update, client, update_permits, state, update);
  } catch (...) {
    // Tasks started before the fault run on unawaited; the pass cannot tell
    // which files are in place, so it fails, and the reporter ends.
    state->offer_first_error("task failed: " + rt::current_exception_text());
    state->stop.store(true);
  }
  for (const auto& t : updates) {
    if (t.valid()) t.wait();
  }
  flusher->wait_all();
  // A task that died neither counted its file nor set stop; the reporter
  // must still end.
  control->tasks_ended.store(true, std::memory_order_release);
  reporter.wait();

  if (auto error = state->take_first_error()) {
    log::error(log::kPatcher, "Patching failed: {}", *error);
    return fail(std::move(*error));
  }

  if (delete_list) {
    for (const auto& entry : *delete_list) {
      if (!is_safe_relative_path(entry.file_name) || is_protected_path(entry.file_name)) continue;
      remove_file_quietly(local_target(game_dir, entry.file_name));
    }
  }

  emit_complete(events, manifest_count);
  log::info(log::kPatcher, "Patching complete: updated {} of {} files", to_update.size(), manifest.size());
  return PatchResult{true, fmt::format("Updated {} of {} files.", to_update.size(), manifest.size()), update_count,
                     manifest_count};
}

}  // namespace b2::patcher
