// The window tests need a display, a session bus and a window manager. The
// binary provides them itself: unless it already runs inside them, it starts
// again under its own Xvfb and dbus-run-session, so ctest (or a developer) can
// run it as it is. Listing the tests needs none of it.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <glib.h>

#include "kit/xvfb.hpp"

namespace {

bool listing(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--gtest_list_tests") == 0) return true;
  }
  return false;
}

// Starts Xvfb, 1920 x 1080 unless B2_TEST_SCREEN ("1024x768") says
// otherwise, runs this binary again under a session bus there, and stops Xvfb.
int run_under_xvfb(const char* self, int argc, char** argv) {
  const char* size = std::getenv("B2_TEST_SCREEN");
  const b2::test::XServer xvfb =
      b2::test::start_xvfb(std::string(size != nullptr && *size != '\0' ? size : "1920x1080") + "x24");
  if (xvfb.display.empty()) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 127;
  }
  setenv("DISPLAY", xvfb.display.c_str(), 1);

  std::vector<std::string> args = {"dbus-run-session", "--", self};
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  std::vector<char*> cargs;
  for (auto& a : args) cargs.push_back(a.data());
  cargs.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    execvp("dbus-run-session", cargs.data());
    std::perror("dbus-run-session");
    _exit(127);
  }
  int status = 0;
  while (child > 0 && waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  kill(xvfb.pid, SIGTERM);
  waitpid(xvfb.pid, nullptr, 0);
  if (child < 0) return 127;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int main(int argc, char** argv) {
  // Before InitGoogleTest, which takes the gtest flags out of argv.
  const bool only_listing = listing(argc, argv);
  if (!only_listing && std::getenv("B2_TEST_UNDER_XVFB") == nullptr) {
    setenv("B2_TEST_UNDER_XVFB", "1", 1);
    // Software rendering, no sandbox surprises under a bare Xvfb.
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 127;
    self[n] = '\0';
    return run_under_xvfb(self, argc, argv);
  }
  testing::InitGoogleTest(&argc, argv);
  GPid wm = 0;
  if (!only_listing) {
    // Minimising, focus and centring need a window manager.
    char* wm_argv[] = {const_cast<char*>("openbox"), const_cast<char*>("--sm-disable"), nullptr};
    if (g_spawn_async(nullptr, wm_argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &wm, nullptr) &&
        !b2::test::root_property_shows(std::getenv("DISPLAY"), "_NET_SUPPORTING_WM_CHECK", "window id",
                                       std::chrono::seconds(20))) {
      std::fprintf(stderr, "the window manager did not come up\n");
    }
  }
  const int rc = RUN_ALL_TESTS();
  if (wm != 0) kill(wm, SIGTERM);
  return rc;
}
