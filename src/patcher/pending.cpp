/*
 * Fetches the manifest, starts a check for each safe entry through the limiter's batches, then
 * awaits the answers in manifest order until one settles the question.
 */
#include "patcher/pending.hpp"

#include <utility>
#include <vector>

#include "patcher/file_check.hpp"
#include "patcher/local_path.hpp"
#include "patcher/path_rules.hpp"

namespace b2::patcher {

Result<bool> has_pending_updates(const std::filesystem::path& game_dir) {
  return has_pending_updates_with(game_dir, PendingSettings{});
}

Result<bool> has_pending_updates_with(const std::filesystem::path& game_dir, const PendingSettings& settings) {
  auto client = settings.make_client ? settings.make_client() : net::build_http_client();
  if (!client) return fail(std::move(client.error()));
  auto manifest = fetch_manifest(*client, settings.manifest);
  if (!manifest) return fail(std::move(manifest.error()));

  // This query's own permits: checks of a pass running at the same time do
  // not count against them.
  auto permits = rt::Limiter::make(kCheckPermits);
  const CheckTaskFn check = settings.check_task ? settings.check_task : CheckTaskFn(check_file_task);
  std::vector<rt::Task<bool>> checks;
  checks.reserve(manifest->size());
  {
    rt::Limiter::Batches batches(*permits, kCheckBatch);
    for (const auto& entry : *manifest) {
      // Unsafe names are dropped before a local path is built from them, so an entry such as
      // "../a.pak" is not checked and cannot make the answer true.
      if (!is_safe_relative_path(entry.file_name)) continue;
      batches.next();
      try {
        checks.push_back(check(local_target(game_dir, entry.file_name), entry, permits));
      } catch (...) {
        checks.emplace_back();  // a check that could not start counts as pending
      }
    }
  }
  for (const auto& task : checks) {
    // An empty task has nothing to wait for, so it is tested before wait().
    if (!task.valid()) return true;
    const auto& answer = task.wait();
    // A failed check holds no value and counts as pending, so an error is not reported as up to
    // date.
    if (!answer || *answer) return true;
  }
  return false;
}

}  // namespace b2::patcher
