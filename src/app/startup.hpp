#pragma once

#include <optional>
#include <string>
#include <vector>

namespace b2::app {

// What a test build of the program changes at start. The program itself
// passes none.
struct StartOverrides {
  std::optional<std::string> version;     // "1.3.0": the configured version, raised
  std::vector<std::string> mirror_bases;  // the self-updater's endpoints' bases, in order
};

// The program's start: folders, registrations, the application context on a
// thread with an 8 MiB stack, the single-instance check, logging, the shell's
// event loop. Called once by main on the main thread; ends the process.
[[noreturn]] void run(const StartOverrides& overrides = {});

}  // namespace b2::app
