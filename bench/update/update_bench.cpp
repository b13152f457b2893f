// b2-bench-update MIRROR_FOLDER WORK_FOLDER [ROUNDS]
//
// Brings an empty game folder up to date from MIRROR_FOLDER (made by
// b2-make-mirror) served by nginx on loopback, once through the update tasks
// of the engine (three at a time) and once through aria2c -j3, zstd -d and
// xxhsum -H3 -c, alternating for ROUNDS rounds (default 2). Prints the best
// wall time of each, their ratio and the peak memory of each side.

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kit/mirror_server.hpp"
#include "net/http_client.hpp"
#include "patcher/file_check.hpp"
#include "patcher/manifest.hpp"
#include "patcher/remote_path.hpp"
#include "patcher/target_groups.hpp"
#include "patcher/update_file.hpp"

// posix_spawnp takes the child's environment as an argument, and passing this array lets the tools
// inherit PATH and the rest.
extern char** environ;

namespace fs = std::filesystem;
using namespace b2;
using Clock = std::chrono::steady_clock;

namespace {

// Kibibytes, from /proc/self/status.
long status_kib(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  // The key must be followed directly by a colon. std::stol skips the padding and stops at the
  // unit, so a line "VmRSS:   5120 kB" gives 5120. A missing file or key gives -1.
  while (std::getline(in, line))
    if (line.starts_with(key + ":")) return std::stol(line.substr(key.size() + 1));
  return -1;
}

// Writing 5 makes Linux lower VmHWM to the current resident size. Without it a round would report
// the highest peak of every round before it.
void reset_peak_rss() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
}

// Finds the program through PATH, starts it without a shell, so names with spaces need no quoting,
// and waits for it to end. The result is the exit code, or 128 plus the signal number: a child
// ended by signal 9 gives 137. It throws when the program cannot be started.
int run_command(const std::vector<std::string>& args, const fs::path& cwd = {}) {
  // argv needs writable char pointers, so the strings are copied first. argv_store must not change
  // once the pointers into it are taken.
  std::vector<std::string> argv_store = args;
  std::vector<char*> argv;
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The folder change happens in the child only; this process keeps its own working folder.
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error(fmt::format("cannot start {}", args[0]));
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// peak_kib differs by side: for the engine it is growth over the resident size at the start, for
// the pipeline the whole size of the largest child.
struct Round {
  double seconds = 0;
  long peak_kib = 0;
};

// Empties the game folder first, so that each round fetches the full list again. The HTTP client
// is built before the clock starts and is not part of the time.
Round run_engine(const std::vector<patcher::PatchFile>& files, const std::string& base, const fs::path& game) {
  fs::remove_all(game);
  fs::create_directories(game);
  net::ClientSettings cs = net::production_settings();
  cs.resolve_with_doh = false;  // the mirror is an address literal on loopback
  auto client = net::build_http_client_with(cs);
  if (!client) throw std::runtime_error(client.error());
  patcher::UpdateSettings settings;
  settings.bases = [base] { return std::vector<std::string>{base + "files/"}; };

  reset_peak_rss();
  // Read after the reset and before any task starts. With 20000 here and a VmHWM of 65000 at the
  // end, the round reports 45000 KiB.
  const long before = status_kib("VmRSS");
  auto t0 = Clock::now();
  auto state = std::make_shared<patcher::PassState>();
  auto permits = rt::Limiter::make(patcher::kUpdatePermits);
  auto tasks = patcher::start_update_tasks(game, files, *client, permits, state, settings);
  // The time, the peak and the count of finished files are read only after this wait, when no task
  // is still adding to them.
  rt::wait_all(tasks);
  Round r;
  r.seconds = seconds_since(t0);
  r.peak_kib = status_kib("VmHWM") - before;
  // A count short of the manifest becomes an exception, so a partial update is not reported as a
  // fast round.
  if (state->files_done.load() != files.size())
    throw std::runtime_error(fmt::format("engine: {} of {} files done: {}", state->files_done.load(), files.size(),
                                         state->take_first_error().value_or("?")));
  return r;
}

// Runs download, unpacking and checking strictly one after another, each over the full list. The
// input files and the zstd arguments are prepared before the clock starts.
Round run_pipeline(const std::vector<patcher::PatchFile>& files, const std::string& base, const fs::path& work) {
  fs::path out = work / "game";
  fs::remove_all(work);
  fs::create_directories(out);
  {
    // The block around these two streams closes them, which flushes the lists to disk before
    // aria2c and xxhsum read them.
    std::ofstream list(work / "urls.txt");
    std::ofstream sums(work / "sums.xxh3");
    for (const auto& f : files) {
      // In an aria2c input file an indented line holds options for the address above it. The
      // address uses the remote path, while out= keeps the local name plus .zst, relative to the
      // folder given with -d.
      list << base << "files/" << patcher::remote_path(f.file_name) << ".zst\n  out=" << f.file_name << ".zst\n";
      // The hash is padded to 16 hex digits, so 0xab is written as 00000000000000ab.
      sums << fmt::format("XXH3 ({}) = {:016x}\n", f.file_name, f.hash);
    }
  }
  // One zstd process unpacks all files. --rm deletes each archive after unpacking, leaving the
  // plain files that xxhsum checks.
  std::vector<std::string> unzst{"zstd", "-d", "-q", "--rm", "-f"};
  for (const auto& f : files) unzst.push_back((out / (f.file_name + ".zst")).string());

  auto t0 = Clock::now();
  if (run_command({"aria2c", "-j3", "-x1", "-q", "--allow-overwrite=true", "--auto-file-renaming=false", "-d",
                   out.string(), "-i", (work / "urls.txt").string()}) != 0)
    throw std::runtime_error("aria2c failed");
  if (run_command(unzst) != 0) throw std::runtime_error("zstd -d failed");
  // Runs inside the output folder because the checksum list names files relative to it.
  if (run_command({"xxhsum", "-H3", "-q", "-c", (work / "sums.xxh3").string()}, out) != 0)
    throw std::runtime_error("xxhsum -c failed");
  Round r;
  r.seconds = seconds_since(t0);
  rusage ru{};
  // Covers children already waited for, and is a running maximum over the life of this process, so
  // a later round can never show less than an earlier one.
  getrusage(RUSAGE_CHILDREN, &ru);
  r.peak_kib = ru.ru_maxrss;  // the largest child so far
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: b2-bench-update MIRROR_FOLDER WORK_FOLDER [ROUNDS]\n");
    return 2;
  }
  try {
    const fs::path mirror = argv[1];
    const fs::path work = argv[2];
    // atoi gives 0 for text that is not a number; the lower bound of 1 keeps both result lists
    // non-empty, which best() needs before it dereferences the minimum.
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 2;
    auto files = patcher::decode_manifest(b2::test::read_if_present(mirror / "files.json"));
    if (!files) throw std::runtime_error("files.json: " + files.error());
    std::uint64_t total = 0;
    for (const auto& f : *files) total += f.size;
    std::uint64_t largest = 0;
    for (const auto& f : *files) largest = std::max(largest, f.size);

    // Every mirror file once through the page cache, so that neither side
    // pays for the first read.
    for (const auto& e : fs::recursive_directory_iterator(mirror))
      if (e.is_regular_file()) (void)patcher::hash_file(e.path());

    auto nginx = test::Nginx::start(mirror);
    const std::string base = nginx->base_url();
    fmt::print("files {}  bytes {}  largest {}\n", files->size(), total, largest);

    std::vector<Round> engine, pipeline;
    for (int i = 0; i < rounds; ++i) {
      engine.push_back(run_engine(*files, base, work / "engine"));
      fmt::print("round {}: engine   {:.3f} s  peak +{} KiB\n", i + 1, engine.back().seconds, engine.back().peak_kib);
      pipeline.push_back(run_pipeline(*files, base, work / "pipeline"));
      fmt::print("round {}: pipeline {:.3f} s\n", i + 1, pipeline.back().seconds);
    }
    auto best = [](const std::vector<Round>& v) {
      return std::min_element(v.begin(), v.end(), [](auto& a, auto& b) { return a.seconds < b.seconds; })->seconds;
    };
    long engine_peak = 0;
    for (const auto& r : engine) engine_peak = std::max(engine_peak, r.peak_kib);
    const double e = best(engine), p = best(pipeline);
    // Megabytes here are decimal: 500,000,000 bytes in 2 s print as 250 MB/s.
    fmt::print("engine best {:.3f} s ({:.0f} MB/s), pipeline best {:.3f} s ({:.0f} MB/s)\n", e, total / e / 1e6, p,
               total / p / 1e6);
    fmt::print("ratio engine/pipeline {:.2f}\n", e / p);
    // The last pipeline round is enough, since its peak already includes the earlier ones. The
    // engine's peak is divided by the permits: 92160 KiB over 3 tasks is 30.0 MiB each.
    fmt::print(
        "peak memory: engine +{} KiB over its start ({:.1f} MiB per running task); largest pipeline child {} KiB\n",
        engine_peak, engine_peak / 1024.0 / patcher::kUpdatePermits, pipeline.back().peak_kib);
    fs::remove_all(work / "engine");
    fs::remove_all(work / "pipeline");
    return 0;
  } catch (const std::exception& ex) {
    std::fprintf(stderr, "b2-bench-update: %s\n", ex.what());
    return 1;
  }
}
