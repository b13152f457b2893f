// The player's view of a patch pass: the installed launcher started through
// WebKitWebDriver, timed from the start request to the moment its page shows
// the game up to date, for a fresh install and for an up-to-date folder, and
// b2-patch doing the same work against the same nginx in the same run.
//
//   bench-player [FILES] [BYTES] [ROUNDS]      (defaults 300, 41943040, 5)
//
// It runs in a network namespace of its own (the build's mirror ports are
// fixed), with its own Xvfb, window manager, compositor and session bus.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "harness.hpp"

namespace e2e = b2::e2e;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kPassEnd = "start_patching: result ok=true";
const std::vector<std::string> kComplete = {"Toate fișierele sunt actualizate!", "All files up to date!"};

std::size_t count_in(const fs::path& file, const std::string& needle) {
  std::ifstream in(file);
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// One start of the launcher until its page shows the game up to date after a
// finished pass; seconds, or a negative value when it did not in time.
double launcher_round(e2e::Driver& driver, e2e::Player& player, const fs::path& shots) {
  const fs::path log = player.install / "patcher.log";
  e2e::wait_for([&] { return !e2e::program_running(player.install / "Brimholt2"); }, std::chrono::seconds(20));
  const std::size_t passes = count_in(log, kPassEnd);
  const std::size_t asked = count_in(log, "start_patching invoked");
  const auto t0 = Clock::now();
  e2e::Session s(driver, player.install / "Brimholt2", shots);
  if (!s.ok()) return -1;
  // A page that starts no pass (the placeholder) ends the round early.
  if (!e2e::wait_for([&] { return count_in(log, "start_patching invoked") > asked; }, std::chrono::seconds(30))) {
    return -1;
  }
  const bool done = e2e::wait_for(
      [&] {
        if (count_in(log, kPassEnd) <= passes) return false;
        const std::string shown = s.page_text();
        return std::any_of(kComplete.begin(), kComplete.end(),
                           [&](const std::string& t) { return shown.find(t) != std::string::npos; });
      },
      std::chrono::minutes(5));
  const double took = seconds_since(t0);
  s.end();
  // The next start must find this one gone (a second start would only wake it).
  e2e::wait_for([&] { return !e2e::program_running(player.install / "Brimholt2"); }, std::chrono::seconds(20));
  return done ? took : -1;
}

double patch_round(const fs::path& folder, const fs::path& log) {
  const auto t0 = Clock::now();
  const int rc = e2e::run({B2_BENCH_PATCH, folder.string()}, e2e::clean_environment(), log);
  return rc == 0 ? seconds_since(t0) : -1;
}

void clear_folder(const fs::path& folder) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) fs::remove_all(e.path(), ec);
}

int bench(int files, std::uint64_t bytes, int rounds) {
  b2::test::TempDir work;
  e2e::GameRelease release;
  release.files = files;
  release.size = bytes;
  release.seed = 5;
  const fs::path tree = work.path() / "mirror";
  e2e::GameRelease::publish(release, work.path(), tree);
  auto screen = e2e::Screen::start(1920, 1080, true, true);
  if (!screen) {
    std::fprintf(stderr, "bench-player: Xvfb did not start\n");
    return 1;
  }
  auto mirrors = e2e::Mirrors::start(tree);
  e2e::Player player(screen->display);
  if (const std::string err = player.install_launcher(); !err.empty()) {
    std::fprintf(stderr, "bench-player: %s\n", err.c_str());
    return 1;
  }
  e2e::Driver driver(player.env);
  if (driver.process.pid <= 0) {
    std::fprintf(stderr, "bench-player: WebKitWebDriver did not start\n");
    return 1;
  }
  const fs::path shots = work.path() / "shots";
  const fs::path patched = work.path() / "b2-patch-folder";
  fs::create_directories(patched);

  std::vector<double> fresh_launcher, fresh_patch, current_launcher, current_patch;
  for (int r = 0; r < rounds; ++r) {
    // Fresh: an empty game folder for both, the page cache warm for both.
    clear_folder(player.game);
    fresh_launcher.push_back(launcher_round(driver, player, shots));
    clear_folder(patched);
    fresh_patch.push_back(patch_round(patched, work.path() / "patch.log"));
    // Up to date: the same folders again.
    current_launcher.push_back(launcher_round(driver, player, shots));
    current_patch.push_back(patch_round(patched, work.path() / "patch.log"));
    std::fprintf(stderr, "round %d: fresh %.3f / %.3f s, up to date %.3f / %.3f s\n", r + 1, fresh_launcher.back(),
                 fresh_patch.back(), current_launcher.back(), current_patch.back());
    if (fresh_launcher.back() < 0 || current_launcher.back() < 0) {
      std::fprintf(stderr, "bench-player: the page did not show a finished pass (is the page built?)\n");
      return 1;
    }
  }
  player.stop_stand_ins();
  std::printf("| %d files, %.1f MiB, %d rounds (medians) | launcher, start to \"complete\" | b2-patch | difference |\n",
              files, static_cast<double>(bytes) / (1024 * 1024), rounds);
  std::printf("|---|---|---|---|\n");
  std::printf("| fresh install | %.3f s | %.3f s | %+.3f s |\n", median(fresh_launcher), median(fresh_patch),
              median(fresh_launcher) - median(fresh_patch));
  std::printf("| up-to-date folder | %.3f s | %.3f s | %+.3f s |\n", median(current_launcher), median(current_patch),
              median(current_launcher) - median(current_patch));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("B2_E2E_INSIDE") == nullptr) {
    if (const std::string why = e2e::isolate_network(); !why.empty()) {
      std::fprintf(stderr, "bench-player: no private network namespace: %s\n", why.c_str());
      return 1;
    }
    setenv("B2_E2E_INSIDE", "1", 1);
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 127;
    self[n] = '\0';
    std::vector<char*> args = {const_cast<char*>("dbus-run-session"), const_cast<char*>("--"), self};
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    execvp("dbus-run-session", args.data());
    std::perror("dbus-run-session");
    return 127;
  }
  const int files = argc > 1 ? std::atoi(argv[1]) : 300;
  const std::uint64_t bytes = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 40ull * 1024 * 1024;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
  try {
    return bench(files, bytes, rounds);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench-player: %s\n", e.what());
    return 1;
  }
}
