#pragma once

// What the fault matrix and the kill-and-resume runs share: a published
// game on the loopback fault server, a client folder with the player's own
// files in it and a sentinel folder beside it, the patch command run as a
// child process (timed, measured, killable), and fingerprints of folders.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/mirror_server.hpp"

namespace b2::matrix {

namespace fs = std::filesystem;

// Relative name ("/" between folders) -> XXH3-64 of the content; folders
// appear with the hash 0 and a trailing "/".
using Fingerprint = std::map<std::string, std::uint64_t>;
Fingerprint fingerprint(const fs::path& dir);
// `dir` without the subtree `skip` (a child of `dir`).
Fingerprint fingerprint_except(const fs::path& dir, const fs::path& skip);

std::uint64_t xxh3(const std::string& data);
// Deterministic content that compresses somewhat.
std::string content_of(const std::string& name, std::size_t size);
std::string zstd_compress(const std::string& data);
// A zstd stream that decodes to `bytes` zero bytes (made piece by piece).
std::string zstd_of_zeros(std::uint64_t bytes);

// The player's own files written into every client folder.
const std::map<std::string, std::string>& player_files();

struct World {
  test::TempDir root;
  fs::path game = root / "game";            // the published game's source
  fs::path www = root / "www";              // m1, with m2 and m3 linked to it
  fs::path install = root / "install";      // holds the client and the sentinel
  fs::path client = install / "Brimholt2";  // the game folder being patched
  fs::path sentinel = install / "sentinel";
  std::map<std::string, std::string> files;  // published name -> content
  std::unique_ptr<test::MirrorServer> server;

  void add_file(const std::string& name, const std::string& content);
  // b2-make-mirror over `game`, then the server; the client gets the
  // player's files and the sentinel its own.
  bool publish(const std::vector<std::string>& extra_args = {});
  std::string base(int m) const;
  // Every published file is in the client with its content; the names that
  // differ otherwise.
  std::vector<std::string> wrong_files() const;
  // Compressed copies and side files left in the client.
  std::vector<std::string> leftovers() const;
};

struct RunLimits {
  std::chrono::milliseconds time{30'000};
  std::uint64_t max_rss_kib = 256 * 1024;
  std::optional<std::uint64_t> file_size_limit{};  // RLIMIT_FSIZE of the child
  bool drop_dac_override = true;                   // root obeys the mode bits too
};

struct RunOutcome {
  pid_t pid = -1;       // of the child; a side file is named after it
  bool exited = false;  // false: killed (by the time bound or on purpose)
  int exit_code = -1;
  std::chrono::milliseconds took{0};
  std::uint64_t max_rss_kib = 0;
  std::string last_line;  // of standard output
  std::string out, err;
};

// Runs the patch command on `client` against `bases`. With `kill_after`,
// the child gets SIGKILL at that moment if it still runs.
RunOutcome run_patch(const std::array<std::string, 3>& bases, const fs::path& client, const RunLimits& limits,
                     std::optional<std::chrono::microseconds> kill_after = std::nullopt);

}  // namespace b2::matrix
