// The end-to-end binary runs each case in a network namespace of its own
// (the launcher's mirror addresses are fixed loopback ports, and several
// cases run at once) under a session bus of its own. Listing needs neither.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "harness.hpp"

int main(int argc, char** argv) {
  bool listing = false;
  for (int i = 1; i < argc; ++i) listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;
  if (!listing && std::getenv("B2_E2E_INSIDE") == nullptr) {
    const std::string why = b2::e2e::isolate_network();
    if (!why.empty()) {
      std::fprintf(stderr, "no private network namespace: %s\n", why.c_str());
      return 1;
    }
    setenv("B2_E2E_INSIDE", "1", 1);
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    std::vector<char*> args = {const_cast<char*>("dbus-run-session"), const_cast<char*>("--"),
                               const_cast<char*>("/proc/self/exe")};
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 127;
    self[n] = '\0';
    args[2] = self;
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    execvp("dbus-run-session", args.data());
    std::perror("dbus-run-session");
    return 127;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
