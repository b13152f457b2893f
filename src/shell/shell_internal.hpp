#pragma once

// The shell's own records behind the opaque App and Window of shell.hpp.
// Main thread only, except where a field says otherwise.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/page_files.hpp"
#include "shell/shell.hpp"

namespace b2::shell {

// Lets callbacks queued from other threads find out whether their App is
// still there when they finally run on the main thread.
struct Life {
  std::mutex mutex;
  App* app = nullptr;  // guarded by mutex; null once the App is gone
};

struct Window {
  App* app = nullptr;
  WindowConfig config;
  GtkWidget* widget = nullptr;  // null once GTK has destroyed the window
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;  // one per view: tells which window a message comes from
  int min_width = 0, min_height = 0, max_width = 0, max_height = 0;
  int asked_width = 0, asked_height = 0;  // the last size asked for; 0: none yet
  bool restore_asked = false;             // unminimize() asked and the window is still minimised
  bool watching_state = false;
  bool loaded = false;
};

// What the self-updater's operations share between calls.
struct UpdaterState {
  std::mutex mutex;
  std::optional<updater::Update> found;  // guarded by mutex: the latest check's update
  bool installing = false;               // guarded by mutex
};

// The commands' view of one App's windows (app_host.cpp).
class AppHost final : public Host {
 public:
  explicit AppHost(App& app) : app_(app) {}
  void emit_json(std::string_view event, std::string payload_json) override;
  void close_window(std::string_view label) override;
  void show_window(std::string_view label) override;
  void focus_window(std::string_view label) override;
  std::vector<Monitor> monitors() override;

 private:
  App& app_;
};

struct App {
  AppSpec spec;
  AppHost host{*this};
  std::shared_ptr<Life> life;
  WebKitWebsiteDataManager* data_manager = nullptr;
  WebKitWebContext* web_context = nullptr;
  JSCContext* js = nullptr;  // makes the reply values; main thread
  GMainLoop* loop = nullptr;
  std::vector<std::unique_ptr<Window>> windows;
  std::shared_ptr<PageFiles> page_files;  // shared with decompression on the pool
  std::atomic<int> exit_code{0};
  bool automation = false;
  bool ready_sent = false;
  int next_listener = 1;
  std::shared_ptr<UpdaterState> updater = std::make_shared<UpdaterState>();
};

// Whether `uri` is one of the application's own pages.
bool is_own_uri(std::string_view uri);

// The injected page script.
std::string page_script(const AppContext& ctx, const Window& w);

// A shell operation called by the page in `w`, permission already checked.
void run_operation(App& app, Window& w, std::string_view op, const Json& args, Reply reply);

// Emits `event` with `payload_json` (JSON text) into one view (main thread).
void emit_to_view(WebKitWebView* view, std::string_view event, std::string_view payload_json);

}  // namespace b2::shell
