#pragma once

// Bringing the launcher forward: on a second launch (with "app-reactivated"
// to the page) and on a left click of the tray icon (without).

#include <string>
#include <vector>

#include "shell/shell.hpp"
#include "shell/tray.hpp"

namespace b2::app {

inline constexpr const char* kReactivatedEvent = "app-reactivated";

// Main thread, once per hand-over. The arguments and the folder are unused.
void on_second_instance(shell::App& app, const std::vector<std::string>& args, const std::string& cwd);

// Main thread, for every tray event; only the release of the left button acts.
void on_tray_icon_event(shell::App& app, const shell::TrayEvent& event);

}  // namespace b2::app
