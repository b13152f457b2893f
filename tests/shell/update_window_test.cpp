// The self-update end to end in the real program and its real window: the
// shipped build finds 1.3.0 on a loopback mirror (after a refusing first
// endpoint), downloads it with progress, installs it over its own file,
// restarts with the same arguments, and the restarted process, the single
// instance now, reports 1.3.0.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "kit/mirror_server.hpp"
#include "publish_update.hpp"

extern char** environ;

namespace b2::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Starts args[0] as a path, without a PATH search, in exactly the given environment. Returns the
// child's pid, or -1 if it could not be started. args must not be empty.
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, const fs::path& out) {
  std::vector<char*> argv, envp;
  // The arrays borrow the strings' memory, so args and env must stay unchanged until posix_spawn
  // returns. The casts only satisfy its signature.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Appending lets the second launch share the file without wiping the first one's output.
  // Standard error is then pointed at the same descriptor, so this action has to come first.
  posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&fa, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// The log does not exist until the program writes it, so a missing file counts as empty and
// polling can go on.
std::string read_or_empty(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec) ? read_file(p) : std::string();
}

// Waits for a state of the process, never for a fixed time.
bool wait_for(const std::function<bool()>& done, std::chrono::seconds limit) {
  // The steady clock keeps the limit unaffected by changes to the system time.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// The kernel lists the arguments with a zero byte after each, so "a\0b c\0" becomes "a" and "b c",
// and spaces inside an argument survive.
std::vector<std::string> cmdline(pid_t pid) {
  std::string all = read_or_empty("/proc/" + std::to_string(pid) + "/cmdline");
  std::vector<std::string> out;
  for (std::size_t at = 0; at < all.size();) {
    auto end = all.find('\0', at);
    out.push_back(all.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

TEST(UpdateWindow, UpdatesFromTheMirrorAndRestartsIntoTheNewVersion) {
  // The package must be signed with the key that the build trusts, and only a development build
  // has that secret key at hand.
  if (!fs::exists(B2_DEV_UPDATE_KEY)) GTEST_SKIP() << "the build has a configured update key, not a development one";
  TempDir tmp;
  const fs::path exe = tmp / "app" / "Brimholt2";
  fs::create_directories(exe.parent_path());
  // The update overwrites the running program's file, so the test works on a copy and leaves the
  // built one intact.
  fs::copy_file(B2_UPDATE_APP, exe);
  fs::permissions(exe, fs::perms(0755));

  publish::Options o;
  o.package = B2_UPDATE_APP_NEXT;
  o.mirror = tmp / "www" / "m1";
  o.secret_key = B2_DEV_UPDATE_KEY;
  o.version = "1.3.0";
  o.notes = "Test notes";
  o.date = "2026-12-01T10:00:00Z";
  auto published = publish::publish(o);
  ASSERT_TRUE(published) << published.error();
  auto mirror = MirrorServer::start({.root = tmp / "www"});

  const fs::path home = tmp / "home";
  fs::create_directories(tmp / "run");
  // The runtime folder is required to be accessible to its owner alone.
  fs::permissions(tmp / "run", fs::perms(0700));
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view v = *e;
    // Inherited values are dropped, not just followed by new ones, because a lookup usually
    // returns the first of two equal names. The rest, such as the display, passes through.
    if (v.starts_with("HOME=") || v.starts_with("XDG_") || v.starts_with("B2_TEST_UPDATE")) continue;
    env.emplace_back(v);
  }
  env.push_back("HOME=" + home.string());
  env.push_back("XDG_DATA_HOME=" + (home / "share").string());
  env.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
  env.push_back("XDG_CACHE_HOME=" + (home / "cache").string());
  env.push_back("XDG_RUNTIME_DIR=" + (tmp / "run").string());
  // The first base is a port where nobody listens, so the program has to move on to the second.
  env.push_back("B2_TEST_UPDATE_BASES=http://127.0.0.1:" + std::to_string(closed_port()) + "/;" + mirror->base_url() +
                "m1/");

  // The argument with a space would come apart if the restart joined and split the command line.
  const std::vector<std::string> args = {exe.string(), "--some-argument", "two words"};
  const fs::path out = tmp / "out.txt";
  const pid_t pid = spawn(args, env, out);
  ASSERT_GT(pid, 0);
  const fs::path log = home / "share" / "com.brimholt2.launcher" / "logs" / "Brimholt2.log";
  const auto logged = [&](const std::string& text) { return read_or_empty(log).find(text) != std::string::npos; };
  int status = 0;
  // A restart through exec keeps the pid, so this stays false across it. When it turns true the
  // child has been reaped, and later calls no longer report it.
  const auto ended = [&] { return ::waitpid(pid, &status, WNOHANG) == pid; };

  // Failure or an early exit also ends the wait, so a broken run does not use up the 120 seconds.
  // A true result therefore does not mean success; the check for the "no update" line below
  // decides that.
  const bool restarted =
      wait_for([&] { return logged("update-page: no update; running 1.3.0") || logged("failed: ") || ended(); }, 120s);
  const std::string text = read_or_empty(log);
  if (std::getenv("B2_SHOW_LOG")) std::fprintf(stderr, "%s\n", text.c_str());
  ASSERT_TRUE(restarted) << text << read_or_empty(out);
  EXPECT_NE(text.find("update-page: version 1.2.1"), std::string::npos) << text;
  EXPECT_NE(
      text.find(
          R"(update-page: found {"version":"1.3.0","currentVersion":"1.2.1","date":"2026-12-01T10:00:00Z","body":"Test notes"})"),
      std::string::npos)
      << text;
  // The announced length and the sum of the received pieces must both equal the package's size on
  // disk.
  const auto size = fs::file_size(B2_UPDATE_APP_NEXT);
  EXPECT_NE(text.find(fmt::format(
                R"(update-page: installed {{"kinds":["Started","Progress","Finished"],"started":{},"received":{}}})",
                size, size)),
            std::string::npos)
      << text;
  ASSERT_NE(text.find("update-page: no update; running 1.3.0"), std::string::npos) << text << read_or_empty(out);
  EXPECT_EQ(read_file(exe), read_file(B2_UPDATE_APP_NEXT));
  // Nothing staged is left beside it (the program's own folders may be).
  for (const auto& e : fs::directory_iterator(exe.parent_path())) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".Brimholt2.update-")) << e.path();
  }
  // The same process, restarted with its arguments.
  EXPECT_EQ(cmdline(pid), args);

  // The restarted program is the single instance: a second launch hands over and ends.
  const pid_t second = spawn(args, env, out);
  // It gets the same environment, hence the same runtime folder, which is how it can find the
  // first instance.
  ASSERT_GT(second, 0);
  int second_status = -1;
  EXPECT_TRUE(wait_for([&] { return ::waitpid(second, &second_status, WNOHANG) == second; }, 60s));
  EXPECT_TRUE(WIFEXITED(second_status) && WEXITSTATUS(second_status) == 0);

  ::kill(pid, SIGTERM);
  // SIGTERM gets 20 seconds to work; after that the process is killed and waited for, so none
  // outlives the test.
  if (!wait_for(ended, 20s)) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
}

}  // namespace
}  // namespace b2::test
