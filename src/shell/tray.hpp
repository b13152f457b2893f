#pragma once

// The tray icon: a StatusNotifierItem on the session bus when a tray host
// is registered there (its Activate is the left click), else a GtkStatusIcon
// (the XEmbed tray). A desktop without any tray is not an error: the icon
// then simply shows nowhere.

#include <functional>
#include <string>
#include <string_view>

#include "platform/result.hpp"
#include "shell/context.hpp"

namespace b2::shell {

enum class TrayButton { left, right, middle };
enum class TrayButtonState { down, up };

struct TrayEvent {
  enum class Kind { click, double_click, enter, move, leave };
  Kind kind = Kind::click;
  TrayButton button = TrayButton::left;         // click and double click
  TrayButtonState state = TrayButtonState::up;  // click
  std::string id;                               // the icon's identifier
  int x = 0;                                    // pointer position, screen pixels, when known
  int y = 0;
};

struct TraySpec {
  std::string id;  // "com.brimholt2.launcher"
  Icon icon;
  std::string tooltip;                             // "Brimholt2 Launcher"
  std::function<void(const TrayEvent&)> on_event;  // main thread
};

struct TrayIcon;

// Creates the icon on the main thread (GTK initialised). It lives until the
// process ends.
Result<TrayIcon*> create_tray_icon(TraySpec spec);

// "status-notifier" or "status-icon".
std::string_view tray_backend(const TrayIcon& icon);

// Delivers an event as the icon's host would (tests, main thread).
void deliver_tray_event(TrayIcon& icon, TrayEvent event);

}  // namespace b2::shell
