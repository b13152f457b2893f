/*
 * Runs the launcher's set-up steps in a fixed order. The panic hook goes in ahead of the tray,
 * window and header steps, so that an uncaught exception there is reported. A tray icon that
 * cannot be created ends set-up early, before the window is fitted or the header written.
 */
#include "app/setup_app.hpp"

#include <cstdlib>

#include "app/header.hpp"
#include "app/panic.hpp"
#include "app/second_instance.hpp"
#include "app/window_fit.hpp"
#include "platform/log.hpp"
#include "shell/tray.hpp"

namespace b2::app {

void fit_main_window(shell::App& app) {
  shell::Window* main = shell::find_window(app, "main");
  if (main == nullptr) return;
  auto monitor = shell::current_monitor(*main);
  if (!monitor) return;
  auto size = fit_window(monitor->width, monitor->height, monitor->scale);
  if (!size) return;
  // The same pair becomes minimum, size and maximum, which pins the window to the fitted size.
  int w = static_cast<int>(size->width);
  int h = static_cast<int>(size->height);
  (void)shell::set_min_size(*main, w, h);
  (void)shell::set_size(*main, w, h);
  (void)shell::set_max_size(*main, w, h);
  (void)shell::center(*main);
  b2::log::info(b2::log::kApp, "Window opened at {}x{} (screen too small for 1280x720)", size->width, size->height);
}

Status setup_app(shell::App& app, const SetupFolders& folders) {
  // Inherited by the game and its configuration tool as well.
  ::setenv(kBacktraceVariable, "1", 1);
  install_panic_hook();

  const auto& ctx = shell::context(app);
  shell::TraySpec tray;
  tray.id = ctx.identity.identifier;
  tray.icon = ctx.default_icon;
  tray.tooltip = fmt::format("{} Launcher", kAppName);
  // The callback keeps a bare pointer, so the application must outlive the tray icon's events.
  shell::App* a = &app;
  tray.on_event = [a](const shell::TrayEvent& e) { on_tray_icon_event(*a, e); };
  if (auto icon = shell::create_tray_icon(std::move(tray)); !icon) return fail(icon.error());

  fit_main_window(app);
  write_startup_header(collect_header_info(folders.exe_dir, folders.client_path));
  return {};
}

}  // namespace b2::app
