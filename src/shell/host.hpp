#pragma once

// What the commands ask of the windows, whatever draws them: an event for
// every page, the windows they close, show and focus by label, and the
// monitors' sizes. The GTK shell provides one for each App (`shell::host`); a
// shell on another web view provides its own, and tests a recording one.

#include <string>
#include <string_view>
#include <vector>

namespace b2::shell {

struct Monitor {
  std::string name;
  int x = 0;  // physical pixels
  int y = 0;
  int width = 0;  // physical pixels
  int height = 0;
  double scale = 1.0;
};

class Host {
 public:
  virtual ~Host() = default;

  // Any thread. Sends an event to every page; its listeners get the payload,
  // JSON text (one value, UTF-8) that the page parses as it was written. Text
  // that is not JSON reaches no listener.
  virtual void emit_json(std::string_view event, std::string payload_json) = 0;

  // Main thread. A label with no window, or a window already closed, is
  // nothing to do: the commands answer the same either way.
  virtual void close_window(std::string_view label) = 0;
  virtual void show_window(std::string_view label) = 0;
  virtual void focus_window(std::string_view label) = 0;

  // Main thread. Every monitor the windows can be on.
  virtual std::vector<Monitor> monitors() = 0;
};

}  // namespace b2::shell
