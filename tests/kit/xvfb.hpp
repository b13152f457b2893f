// A virtual X server for the window tests, and the wait for what runs on it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace b2::test {

struct XServer {
  pid_t pid = -1;
  std::string display;  // ":N"; empty when no server started
};

// Starts Xvfb with one screen ("1920x1080x24") on a display number it picks
// itself (-displayfd: no race between test binaries started at once). A
// server that ends before it names its display is started again, twice at
// most: on a loaded machine the keymap compiler it runs at start-up can fail
// ("XKB: Failed to compile keymap"), which says nothing about the test.
XServer start_xvfb(const std::string& screen);

// True once `xprop -root PROPERTY` on `display` prints `shows`: how a window
// manager or a compositor announces that it is up.
bool root_property_shows(const std::string& display, const std::string& property, const std::string& shows,
                         std::chrono::milliseconds limit);

}  // namespace b2::test
