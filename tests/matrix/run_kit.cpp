/*
 * Sets up a published game on a loopback server, runs the patch command on a client folder in a
 * child process, and compares folders by hash. Contents go into World through add_file; publish
 * then has a separate tool build the mirror tree, starts the server and fills the client and
 * sentinel folders. base reads the server, so it has to come after a successful publish, and its
 * addresses are what run_patch passes to the child. wrong_files and leftovers judge the client
 * folder against the recorded contents.
 */
#include "run_kit.hpp"

#include <fcntl.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <xxhash.h>
#include <zstd.h>

namespace b2::matrix {

namespace {

void walk(const fs::path& dir, const fs::path& skip, Fingerprint& out) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const fs::path& p = it->path();
    // Paths compare by their text, so the skipped folder must be spelled with the same prefix as
    // the folder being walked. An empty path turns the test off.
    if (!skip.empty() && p == skip) {
      // A bare continue would drop the folder's own entry but still descend into it.
      it.disable_recursion_pending();
      continue;
    }
    const std::string rel = fs::relative(p, dir).generic_string();
    // Asked before is_directory, which follows links and would report a link to a folder as a
    // folder. The target's text is hashed, not what it points to.
    if (it->is_symlink()) {
      out[rel + "@"] = xxh3(fs::read_symlink(p).string());
      it.disable_recursion_pending();
    } else if (it->is_directory()) {
      out[rel + "/"] = 0;
    } else {
      out[rel] = xxh3(b2::test::read_if_present(p));
    }
  }
}

// Exits the child with the errno of a failed preparation step.
[[noreturn]] void child_fail(int code) { ::_exit(code); }

}  // namespace

std::uint64_t xxh3(const std::string& data) { return XXH3_64bits(data.data(), data.size()); }

Fingerprint fingerprint(const fs::path& dir) {
  Fingerprint f;
  walk(dir, {}, f);
  return f;
}

Fingerprint fingerprint_except(const fs::path& dir, const fs::path& skip) {
  Fingerprint f;
  walk(dir, skip, f);
  return f;
}

std::string content_of(const std::string& name, std::size_t size) {
  return b2::test::seeded_text(XXH3_64bits(name.data(), name.size()), size);
}

std::string zstd_compress(const std::string& data) {
  std::string out(ZSTD_compressBound(data.size()), '\0');
  // The buffer has the worst-case size, so lack of room cannot make this fail. An error gives an
  // empty string, which no success does: even empty input compresses to a frame.
  const std::size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
  out.resize(ZSTD_isError(n) ? 0 : n);
  return out;
}

std::string zstd_of_zeros(std::uint64_t bytes) {
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, 1);
  const std::string zeros(1 << 20, '\0');
  std::string out;
  std::string buf(ZSTD_CStreamOutSize(), '\0');
  // The same 1 MiB block is fed again and again, so the plain data is not held in memory. For 2.5
  // MiB the pieces are 1, 1 and 0.5 MiB, the last one ending the frame. For 0 bytes a single empty
  // piece still produces a complete frame.
  for (std::uint64_t left = bytes;;) {
    const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
    left -= piece;
    ZSTD_inBuffer in{zeros.data(), piece, 0};
    const ZSTD_EndDirective mode = left == 0 ? ZSTD_e_end : ZSTD_e_continue;
    // One call may fill the output buffer before it is done. While continuing, a piece is finished
    // once its input is consumed; at the end, zstd must return 0, meaning that the frame is fully
    // flushed.
    for (;;) {
      ZSTD_outBuffer o{buf.data(), buf.size(), 0};
      const std::size_t rest = ZSTD_compressStream2(cctx, &o, &in, mode);
      out.append(buf.data(), o.pos);
      if (ZSTD_isError(rest)) {
        ZSTD_freeCCtx(cctx);
        return {};
      }
      if (mode == ZSTD_e_end ? rest == 0 : in.pos == in.size) break;
    }
    if (left == 0) break;
  }
  ZSTD_freeCCtx(cctx);
  return out;
}

const std::map<std::string, std::string>& player_files() {
  static const std::map<std::string, std::string> files{
      {"settings.json", R"({"volume":3})"},    {"user.cfg", "bind w forward\n"},  {"tarvok2.cfg", "gamma 1.2\n"},
      {"bgm/lastplay.inf", "track 4\n"},       {"log/locale.cfg", "en\n"},        {"log/2026-12-01.log", "played\n"},
      {"screenshot/shot0001.png", "PNG"},      {"userdata/save.dat", "level 12"}, {"whisper_history_anna", "hi\n"},
      {"whisper_groups_guild.cfg", "guild\n"},
  };
  return files;
}

void World::add_file(const std::string& name, const std::string& content) {
  // Kept as the expected content for wrong_files. Files have to be added before publish, which is
  // when the mirror is made from the game folder.
  files[name] = content;
  test::write_file(game / name, content);
}

bool World::publish(const std::vector<std::string>& extra_args) {
  fs::create_directories(game);
  fs::create_directories(www);
  std::vector<std::string> argv{B2_MAKE_MIRROR};
  argv.insert(argv.end(), extra_args.begin(), extra_args.end());
  argv.push_back(game.string());
  argv.push_back((www / "m1").string());
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  // A tool killed by a signal, one that reports an error and a failed execv (127) all end here,
  // before links or server exist.
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  // The target is relative to www, so all three mirror names serve the same tree.
  fs::create_directory_symlink("m1", www / "m2");
  fs::create_directory_symlink("m1", www / "m3");
  server = test::MirrorServer::start({.root = www});
  if (!server) return false;
  for (const auto& [name, text] : player_files()) test::write_file(client / name, text);
  test::write_file(sentinel / "settings.json", R"({"other":"program"})");
  test::write_file(sentinel / "a.bin", "not the game's");
  test::write_file(sentinel / "deep/file.txt", "keep");
  return true;
}

// No slash is put after the server address, so that address has to end with one itself.
std::string World::base(int m) const { return fmt::format("{}m{}/", server->base_url(), m); }

std::vector<std::string> World::wrong_files() const {
  std::vector<std::string> wrong;
  for (const auto& [name, content] : files) {
    std::error_code ec;
    // Existence is asked separately, so a missing file is reported even if its published content
    // is empty. Additional files in the client are not looked for.
    if (!fs::is_regular_file(client / name, ec) || b2::test::read_if_present(client / name) != content)
      wrong.push_back(name);
  }
  return wrong;
}

std::vector<std::string> World::leftovers() const {
  std::vector<std::string> left;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(client, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const bool side = name.find(".bak") != std::string::npos;
    // ".bak" counts anywhere in the name and ".zst" just at its end: "a.bak7" and "a.zst" are
    // listed, "a.zst.tmp" is not.
    if (side || name.ends_with(".zst")) left.push_back(fs::relative(it->path(), client).generic_string());
  }
  return left;
}

RunOutcome run_patch(const std::array<std::string, 3>& bases, const fs::path& client, const RunLimits& limits,
                     std::optional<std::chrono::microseconds> kill_after) {
  RunOutcome r;
  test::TempDir io;
  const fs::path out_file = io / "out", err_file = io / "err";
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  r.pid = pid;
  if (pid < 0) return r;
  if (pid == 0) {
    ::setpgid(0, 0);
    // Plain files rather than pipes: the parent reads nothing until the child has ended, and a
    // full pipe would block the child.
    const int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0) child_fail(120);
    ::dup2(out, 1);
    ::dup2(err, 2);
    if (limits.file_size_limit) {
      // Past the limit a write fails with EFBIG instead of ending the process:
      // the disk seems full to the program.
      ::signal(SIGXFSZ, SIG_IGN);
      // The limit and the ignored signal both survive execv. The limit also holds for the two
      // output files opened above.
      rlimit lim{*limits.file_size_limit, *limits.file_size_limit};
      if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) child_fail(121);
    }
    if (limits.drop_dac_override && ::geteuid() == 0) {
      // As root the mode bits of a read-only folder would not count; without
      // these capabilities (gone from the bounding set, so the program never
      // gets them) root is held to them like a player.
      if (::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) != 0) child_fail(122);
      if (::prctl(PR_CAPBSET_DROP, CAP_FOWNER, 0, 0, 0) != 0) child_fail(122);
    }
    std::vector<std::string> argv{B2_PATCH_LOOPBACK, bases[0], bases[1], bases[2], client.string()};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  const auto deadline = start + limits.time;
  // The time limit still applies when kill_after is longer: with a limit of 30 s and kill_after of
  // 40 s, the child is killed at 30 s.
  const auto kill_at = kill_after ? start + *kill_after : deadline;
  int status = 0;
  rusage usage{};
  for (;;) {
    const pid_t got = ::wait4(pid, &status, WNOHANG, &usage);
    if (got == pid) break;
    const auto now = std::chrono::steady_clock::now();
    // The group is killed first, then the child by itself, in case it has not yet reached setpgid.
    // The blocking wait after that reaps it and fills in status and usage.
    if (now >= kill_at || now >= deadline) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      ::wait4(pid, &status, 0, &usage);
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  r.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  r.exited = WIFEXITED(status);
  r.exit_code = r.exited ? WEXITSTATUS(status) : -1;
  // Linux reports this peak in KiB, so no conversion is needed.
  r.max_rss_kib = static_cast<std::uint64_t>(usage.ru_maxrss);
  r.out = b2::test::read_if_present(out_file);
  r.err = b2::test::read_if_present(err_file);
  std::string text = r.out;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  // The trailing newlines are gone by now; otherwise "a\nb\n" would give an empty last line
  // instead of "b".
  const auto nl = text.rfind('\n');
  r.last_line = nl == std::string::npos ? text : text.substr(nl + 1);
  return r;
}

}  // namespace b2::matrix
