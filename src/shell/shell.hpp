#pragma once

// The web-view shell: one GTK main loop, the windows of the configuration,
// each holding one WebKit web view that shows the embedded page files on the
// application's own scheme, and the page channel between those pages and the
// program.
//
// Thread safety: `emit`, `run_on_main`, `quit` and a `Reply` may be used from
// any thread. Everything else (window calls, `find_window`) runs on the main
// thread only; from another thread, wrap it in `run_on_main`.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"
#include "shell/context.hpp"
#include "shell/host.hpp"
#include "shell/page_call.hpp"
#include "shell/updater.hpp"

// GTK's and WebKit's own typedefs, repeated so that this header needs neither.
typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace b2::shell {

struct App;     // the running shell; owned by `build`'s caller
struct Window;  // a window of the configuration; lives as long as its App

// The scheme of the application's own pages; "brimholt2://localhost/index.html".
inline constexpr std::string_view kScheme = "brimholt2";
inline constexpr std::string_view kHost = "localhost";

// Handles a command call on the main thread. Returns false when it does not
// know the name, leaving the reply unanswered: the shell then rejects the
// call with "command {name} not found". When it returns true, the call has
// been answered or will be, exactly once, from any thread (move `call.reply`
// into a task to answer later).
using CommandDispatcher = std::function<bool(App& app, CommandCall& call)>;

// What the program adds to the shell before it runs.
struct AppSpec {
  AppContext context;
  CommandDispatcher dispatcher;
  // Run on the main thread right after the windows that are created at
  // start exist, before their pages can call anything. An error is fatal:
  // `run` throws std::runtime_error("Failed to setup app: {error}").
  std::function<Status(App&)> setup;
  // Run on the main thread once, when the page of the window "main" has
  // finished loading (benchmarks and tests wait on it).
  std::function<void(App&)> on_ready;
  // Where the shell's "open a link" goes; by default the system browser
  // (g_app_info_launch_default_for_uri). Tests record the address instead.
  std::function<Status(std::string_view url)> open_url;
  // How the self-updater fetches its document and package; without it the
  // "updater|..." operations answer that no update source is set up.
  updater::Fetch updater_fetch;
  updater::Limits updater_limits;
  // The file an update replaces; empty: the running executable. Tests
  // point it at a stand-in.
  std::string updater_executable;
  // The folder of the web views' persistent data (local storage, cache).
  // Empty: "$XDG_DATA_HOME (or ~/.local/share)/{identifier}/webview".
  std::string data_dir;
};

// Builds the application: initialises GTK (once per process), the web
// context with its persistent data folder and the application's scheme. No
// window exists yet. Fails with the shell's description when GTK cannot
// open a display or the data folder cannot be made.
Result<std::unique_ptr<App, void (*)(App*)>> build(AppSpec spec);

// Creates the windows of the configuration and runs the setup step (throws
// std::runtime_error("Failed to setup app: ...") when it fails).
void start(App& app);

// `start`, then the main loop until `quit` or the window "main" closes.
// Returns the exit code.
int run(App& app);

// Ends the main loop of `app` with `code` (any thread).
void quit(App& app, int code);

const AppContext& context(const App& app);

// Runs `fn` on the main thread soon (any thread; g_main_context_invoke).
void run_on_main(App& app, std::function<void()> fn);

// Sends an event to every web view of the application (any thread). The
// page's listeners of `event` get `payload`.
void emit(App& app, std::string_view event, const Json& payload);
// The same for a payload that is already JSON text (one value, UTF-8): the
// page parses these very bytes, as whoever wrote them wrote them. Text that
// is not JSON reaches no listener; it never runs as script.
void emit_json(App& app, std::string_view event, std::string payload_json);

// What the commands ask of this App's windows (any thread for the events,
// the main thread for the rest); it lives as long as the App.
Host& host(App& app);

// --- Windows (main thread) ------------------------------------------------

Window* find_window(App& app, std::string_view label);
std::vector<Window*> windows(App& app);
std::string_view label(const Window& w);

Status show(Window& w);
Status hide(Window& w);
Status unminimize(Window& w);
Status minimize(Window& w);
Status set_focus(Window& w);
Status close(Window& w);
Status toggle_maximize(Window& w);
Status start_dragging(Window& w);
// Logical pixels.
Status set_size(Window& w, int width, int height);
Status set_min_size(Window& w, int width, int height);
Status set_max_size(Window& w, int width, int height);
Status center(Window& w);

struct Size {
  int width = 0;
  int height = 0;
};
// The window's current inner size in logical pixels.
Result<Size> inner_size(const Window& w);

// The monitor the window is on (physical size = logical size x scale).
Result<Monitor> current_monitor(const Window& w);
Result<Monitor> primary_monitor(App& app);
std::vector<Monitor> available_monitors(App& app);

// The native objects, for the tray and the tests (main thread).
GtkWidget* native_window(const Window& w);
WebKitWebView* native_view(const Window& w);

}  // namespace b2::shell
