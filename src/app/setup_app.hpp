#pragma once

// The set-up step the shell runs once, on the main thread, right after the
// window "main" exists: backtrace switch, panic hook, tray icon, window fit,
// start-up header.

#include <string>

#include "platform/result.hpp"
#include "shell/shell.hpp"

namespace b2::app {

struct SetupFolders {
  std::string exe_dir;
  std::string client_path;
};

// Fails only when the tray icon cannot be created.
Status setup_app(shell::App& app, const SetupFolders& folders);

// Shrinks the window "main" to its monitor when the monitor is too small for
// 1280x720 (and logs the size it chose); does nothing otherwise.
void fit_main_window(shell::App& app);

}  // namespace b2::app
