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

namespace {

bool listing(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--gtest_list_tests") == 0) return true;
  }
  return false;
}

// Starts Xvfb, 1920 x 1080 unless B2_TEST_SCREEN says otherwise, on a
// display number it picks itself (-displayfd: no race between test binaries
// started at once, unlike probing for a free number), runs this binary again
// under a session bus there, and stops Xvfb.
int run_under_xvfb(const char* self, int argc, char** argv) {
  int fds[2];
  if (pipe(fds) != 0) return 127;
  const pid_t xvfb = fork();
  if (xvfb == 0) {
    close(fds[0]);
    const std::string fd = std::to_string(fds[1]);
    // B2_TEST_SCREEN ("1024x768") picks another screen size for a run.
    const char* size = std::getenv("B2_TEST_SCREEN");
    const std::string screen = std::string(size != nullptr && *size != '\0' ? size : "1920x1080") + "x24";
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp", "-noreset",
           static_cast<char*>(nullptr));
    std::perror("Xvfb");
    _exit(127);
  }
  close(fds[1]);
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (xvfb < 0 || number.empty()) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 127;
  }
  setenv("DISPLAY", (":" + number).c_str(), 1);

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
  kill(xvfb, SIGTERM);
  waitpid(xvfb, nullptr, 0);
  if (child < 0) return 127;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int main(int argc, char** argv) {
  if (!listing(argc, argv) && std::getenv("B2_TEST_UNDER_XVFB") == nullptr) {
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
  if (!listing(argc, argv)) {
    // Minimising, focus and centring need a window manager.
    char* wm_argv[] = {const_cast<char*>("openbox"), const_cast<char*>("--sm-disable"), nullptr};
    g_spawn_async(nullptr, wm_argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &wm, nullptr);
    g_usleep(300 * 1000);
  }
  const int rc = RUN_ALL_TESTS();
  if (wm != 0) kill(wm, SIGTERM);
  return rc;
}
