// The window tests need a display, a session bus and a window manager. The
// binary provides them itself: unless it already runs inside them, it starts
// again under xvfb-run and dbus-run-session, so ctest (or a developer) can
// run it as it is. Listing the tests needs none of it.

#include <gtest/gtest.h>
#include <unistd.h>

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
    std::vector<std::string> args = {"xvfb-run", "-a", "-s", "-screen 0 1920x1080x24", "dbus-run-session", "--", self};
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    std::vector<char*> cargs;
    for (auto& a : args) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    execvp("xvfb-run", cargs.data());
    std::perror("xvfb-run");
    return 127;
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
