// Checks every file of a game folder the way a patch pass does (one task per
// file, kCheckPermits at a time, largest first), then verifies the same files with
// xxhsum -H3 -c, in one process and split over as many processes as there
// are cores. The page cache is warmed first by the pass that builds the
// manifest, so every run reads from memory.
// Usage: b2-bench-check GAME_FOLDER WORK_FOLDER [ROUNDS]

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "patcher/file_check.hpp"
#include "patcher/local_path.hpp"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Starts xxhsum on one list with its output thrown away; the pid, or -1.
pid_t start_xxhsum(const fs::path& list) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  std::string l = list.string();
  char arg0[] = "xxhsum";
  char arg1[] = "-H3";
  char arg2[] = "-q";
  char arg3[] = "-c";
  char* argv[] = {arg0, arg1, arg2, arg3, l.data(), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, "xxhsum", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

bool run_xxhsum(const std::vector<fs::path>& lists) {
  std::vector<pid_t> pids;
  for (const auto& l : lists) pids.push_back(start_xxhsum(l));
  bool ok = true;
  for (pid_t pid : pids) {
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) ok = false;
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fmt::print(stderr, "usage: b2-bench-check GAME_FOLDER WORK_FOLDER [ROUNDS]\n");
    return 2;
  }
  const fs::path game = fs::absolute(argv[1]);
  const fs::path work = fs::absolute(argv[2]);
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  fs::create_directories(work);

  // The manifest of the folder as it is, so that every check answers "up to date".
  std::vector<b2::patcher::PatchFile> manifest;
  std::uint64_t total = 0;
  for (const auto& e : fs::recursive_directory_iterator(game)) {
    if (!e.is_regular_file()) continue;
    auto h = b2::patcher::hash_file(e.path());
    if (!h) {
      fmt::print(stderr, "{}\n", h.error());
      return 1;
    }
    manifest.push_back({fs::relative(e.path(), game).generic_string(), e.file_size(), *h});
    total += e.file_size();
  }
  std::ranges::sort(manifest, {}, &b2::patcher::PatchFile::file_name);

  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  std::vector<fs::path> one_list{work / "all.xxh3"};
  std::vector<fs::path> split_lists;
  {
    std::ofstream all(one_list[0]);
    std::vector<std::ofstream> parts;
    for (unsigned i = 0; i < cores; ++i) {
      split_lists.push_back(work / fmt::format("part{}.xxh3", i));
      parts.emplace_back(split_lists.back());
    }
    for (std::size_t i = 0; i < manifest.size(); ++i) {
      const std::string line = fmt::format(
          "XXH3 ({}) = {:016x}\n", b2::patcher::local_target(game, manifest[i].file_name).string(), manifest[i].hash);
      all << line;
      parts[i % cores] << line;
    }
  }

  // Handed in as a patch pass hands them in: largest file first.
  std::vector<std::uint64_t> sizes;
  for (const auto& entry : manifest) sizes.push_back(entry.size);
  const std::vector<std::size_t> order = b2::patcher::check_order(sizes);

  double check_best = 1e30;
  double single_best = 1e30;
  double split_best = 1e30;
  for (int r = 0; r < rounds; ++r) {
    auto t0 = Clock::now();
    auto permits = b2::rt::Limiter::make(b2::patcher::kCheckPermits);
    std::vector<b2::rt::Task<bool>> tasks;
    tasks.reserve(manifest.size());
    for (std::size_t i : order) {
      const auto& entry = manifest[i];
      tasks.push_back(b2::patcher::check_file_task(b2::patcher::local_target(game, entry.file_name), entry, permits));
    }
    std::size_t stale = 0;
    for (const auto& t : tasks) stale += (!t.wait() || *t.wait()) ? 1 : 0;
    check_best = std::min(check_best, seconds_since(t0));
    if (stale != 0) {
      fmt::print(stderr, "{} files reported as needing an update\n", stale);
      return 1;
    }

    t0 = Clock::now();
    if (!run_xxhsum(one_list)) {
      fmt::print(stderr, "xxhsum -c failed\n");
      return 1;
    }
    single_best = std::min(single_best, seconds_since(t0));

    t0 = Clock::now();
    if (!run_xxhsum(split_lists)) {
      fmt::print(stderr, "xxhsum -c (split) failed\n");
      return 1;
    }
    split_best = std::min(split_best, seconds_since(t0));
  }

  const double gb = static_cast<double>(total) / 1e9;
  fmt::print("check: {} files, {:.2f} GB, page cache warm, {} cores, best of {} rounds\n", manifest.size(), gb, cores,
             rounds);
  fmt::print("  file check, {} at a time:      {:6.2f} s  {:6.2f} GB/s\n", b2::patcher::kCheckPermits, check_best,
             gb / check_best);
  fmt::print("  xxhsum -H3 -c, one process:   {:6.2f} s  {:6.2f} GB/s\n", single_best, gb / single_best);
  fmt::print("  xxhsum -H3 -c, {} processes:  {:6.2f} s  {:6.2f} GB/s\n", cores, split_best, gb / split_best);
  fmt::print("  ratio vs one process: {:.2f}x   ratio vs {} processes: {:.2f}x\n", single_best / check_best, cores,
             split_best / check_best);
  return 0;
}
