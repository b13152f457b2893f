#include "shell/shell_internal.hpp"

namespace b2::shell {

// The window calls' own failures (a window already closed) change nothing
// for the commands, which answer the same either way.
void AppHost::emit_json(std::string_view event, std::string payload_json) {
  shell::emit_json(app_, event, std::move(payload_json));
}

void AppHost::close_window(std::string_view label) {
  if (Window* w = find_window(app_, label)) (void)close(*w);
}

void AppHost::show_window(std::string_view label) {
  if (Window* w = find_window(app_, label)) (void)show(*w);
}

void AppHost::focus_window(std::string_view label) {
  if (Window* w = find_window(app_, label)) (void)set_focus(*w);
}

std::vector<Monitor> AppHost::monitors() { return available_monitors(app_); }

Host& host(App& app) { return app.host; }

}  // namespace b2::shell
