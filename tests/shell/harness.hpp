#pragma once

// A shell built for a test: the fixture pages, a temporary data folder, the
// links that would go to the browser recorded instead, and helpers that pump
// the main loop while waiting for the page.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/app_config.hpp"
#include "shell/shell.hpp"
#include "shell/shell_internal.hpp"

namespace b2::test {
extern const shell::AssetTable TEST_PAGES;
}

namespace b2::test {

using shell::Json;

inline bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

inline void pump_for(std::chrono::milliseconds d) {
  const auto end = std::chrono::steady_clock::now() + d;
  pump_until([&] { return std::chrono::steady_clock::now() > end; }, d + std::chrono::seconds(1));
}

struct Harness {
  std::unique_ptr<shell::App, void (*)(shell::App*)> app{nullptr, nullptr};
  std::vector<std::string> opened;  // links the shell would open in the browser
  std::filesystem::path dir;
  bool ready = false;

  ~Harness() {
    app.reset();
    pump_for(std::chrono::milliseconds(50));
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  shell::Window& main() { return *shell::find_window(*app, "main"); }
  WebKitWebView* view() { return shell::native_view(main()); }

  // Runs `body` as the body of an async function in the page and returns
  // what it resolves with ({"ok": value} or {"error": text}).
  Json eval(const std::string& body) {
    struct Out {
      bool done = false;
      Json value;
    };
    // Shared with the callback, which may still come after a timed-out wait
    // (when the page is torn down) and must not write into a frame that is gone.
    auto out = std::make_shared<Out>();
    webkit_web_view_call_async_javascript_function(
        view(), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer data) {
          std::unique_ptr<std::shared_ptr<Out>> held(static_cast<std::shared_ptr<Out>*>(data));
          Out* o = held->get();
          GError* err = nullptr;
          JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &err);
          if (v == nullptr) {
            o->value = Json{{"error", err != nullptr ? err->message : "?"}};
            if (err != nullptr) g_error_free(err);
          } else {
            char* json = jsc_value_is_undefined(v) ? nullptr : jsc_value_to_json(v, 0);
            o->value = Json{{"ok", json != nullptr ? Json::parse(json, nullptr, false) : Json()}};
            g_free(json);
            g_object_unref(v);
          }
          o->done = true;
        },
        new std::shared_ptr<Out>(out));
    EXPECT_TRUE(pump_until([&] { return out->done; })) << "script did not finish: " << body;
    return out->value;
  }
};

inline std::unique_ptr<Harness> start_shell(shell::CommandDispatcher dispatcher = {},
                                            const shell::AssetTable& pages = TEST_PAGES,
                                            const std::function<void(shell::AppSpec&)>& adjust = {}) {
  auto h = std::make_unique<Harness>();
  h->dir = std::filesystem::temp_directory_path() / ("b2-shell-test-" + std::to_string(getpid()) + "-" +
                                                     std::to_string(reinterpret_cast<std::uintptr_t>(h.get())));
  shell::AppSpec spec;
  spec.context = config::build_app_context(pages);
  spec.dispatcher = std::move(dispatcher);
  spec.data_dir = h->dir.string();
  Harness* raw = h.get();
  spec.open_url = [raw](std::string_view url) -> Status {
    raw->opened.emplace_back(url);
    return {};
  };
  spec.on_ready = [raw](shell::App&) { raw->ready = true; };
  if (adjust) adjust(spec);
  auto app = shell::build(std::move(spec));
  EXPECT_TRUE(app) << (app ? "" : app.error());
  if (!app) return nullptr;
  h->app = std::move(*app);
  shell::start(*h->app);
  EXPECT_TRUE(pump_until([raw] { return raw->ready; })) << "the page did not load";
  return h;
}

}  // namespace b2::test
