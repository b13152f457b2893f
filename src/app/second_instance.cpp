#include "app/second_instance.hpp"

namespace b2::app {
namespace {

void bring_forward(shell::App& app) {
  shell::Window* main = shell::find_window(app, "main");
  if (main == nullptr) return;
  // Each call may fail (no window manager, focus stealing rules); the next
  // one is still worth making.
  (void)shell::show(*main);
  (void)shell::unminimize(*main);
  (void)shell::set_focus(*main);
}

}  // namespace

void on_second_instance(shell::App& app, const std::vector<std::string>&, const std::string&) {
  bring_forward(app);
  shell::emit(app, kReactivatedEvent, nullptr);
}

void on_tray_icon_event(shell::App& app, const shell::TrayEvent& event) {
  if (event.kind == shell::TrayEvent::Kind::click && event.button == shell::TrayButton::left &&
      event.state == shell::TrayButtonState::up) {
    bring_forward(app);
  }
}

}  // namespace b2::app
