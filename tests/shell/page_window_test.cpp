// The program's own page, from the packed files, in the real window: its
// header, news carousel and status bar are on screen with their START
// button, and no script of the page fails. A picture of the screen (the X
// framebuffer) is kept in the build folder for a person to look at.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "config/embedded_assets.hpp"
#include "harness.hpp"

namespace {

namespace fs = std::filesystem;
using b2::test::Harness;
using b2::test::Json;
using b2::test::pump_until;

// Runs before any script of every page: gathers the uncaught errors and the
// rejections nobody handled. A picture or font that fails to load is not a
// script error (the page has its own fallbacks for those).
constexpr char kErrorCollector[] = R"JS((function () {
  var errors = [];
  window.__b2_page_errors = errors;
  window.addEventListener('error', function (e) {
    if (e instanceof ErrorEvent) errors.push('error: ' + e.message + ' at ' + e.filename + ':' + e.lineno);
  }, true);
  window.addEventListener('unhandledrejection', function (e) {
    var r = e.reason;
    errors.push('unhandled rejection: ' + String(r) + (r && r.stack ? ' at ' + r.stack : ''));
  });
})();)JS";

// What the page's parts look like on screen: for each selector, whether it
// is rendered, and its box.
constexpr char kLayout[] = R"JS(
  const parts = {};
  for (const sel of ['.b2-top', '.b2-news', '.b2-bottom', '.b2-start']) {
    const el = document.querySelector(sel);
    if (!el) { parts[sel] = null; continue; }
    const r = el.getBoundingClientRect();
    parts[sel] = { visible: el.checkVisibility({ opacityProperty: true, visibilityProperty: true }),
                   x: r.x, y: r.y, width: r.width, height: r.height, text: el.textContent.trim() };
  }
  return parts;)JS";

// Loads `path` again with the collector in place from its first script on.
void load_with_collector(Harness& h, const std::string& path) {
  WebKitUserContentManager* content = h.main().content;
  WebKitUserScript* us = webkit_user_script_new(kErrorCollector, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, us);
  webkit_user_script_unref(us);
  bool finished = false;
  const gulong id =
      g_signal_connect(h.view(), "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer p) {
                         if (e == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(p) = true;
                       }),
                       &finished);
  const std::string uri = "brimholt2://localhost" + path;
  webkit_web_view_load_uri(h.view(), uri.c_str());
  EXPECT_TRUE(pump_until([&] { return finished; })) << uri << " did not load";
  g_signal_handler_disconnect(h.view(), id);
}

Json page_errors(Harness& h) {
  return h.eval("return window.__b2_page_errors || ['the collector did not run'];")["ok"];
}

// The back end of an installed, current game that is not running, with one
// news item, answering at once.
struct Backend {
  std::vector<std::string> calls;

  b2::shell::CommandDispatcher dispatcher() {
    return [this](b2::shell::App& app, b2::shell::CommandCall& call) {
      calls.push_back(call.name);
      if (call.name == "is_game_installed") {
        call.reply.resolve(true);
      } else if (call.name == "is_game_running" || call.name == "has_pending_updates") {
        call.reply.resolve(false);
      } else if (call.name == "get_app_version") {
        call.reply.resolve("1.2.1");
      } else if (call.name == "fetch_news") {
        call.reply.resolve(Json{{"slides_big", Json::array({Json{{"title", "Winter festival"},
                                                                 {"tag", "Event"},
                                                                 {"description", "Snow falls on the old town."},
                                                                 {"date", "2026-12-20"}}})}});
      } else if (call.name == "start_patching") {
        call.reply.resolve(Json());
        b2::shell::emit(app, "patch-progress",
                        Json{{"status", "complete"},
                             {"current_file", ""},
                             {"files_total", 12},
                             {"files_done", 12},
                             {"bytes_downloaded", 0},
                             {"bytes_total", 0},
                             {"speed_bps", 0},
                             {"percent", 100},
                             {"eta_seconds", 0}});
      } else {
        return false;
      }
      return true;
    };
  }

  bool called(const std::string& name) const { return std::find(calls.begin(), calls.end(), name) != calls.end(); }
};

// The window's pixels as the X server holds them, as a PNG file.
void save_screen(Harness& h, const fs::path& file) {
  GdkWindow* win = gtk_widget_get_window(b2::shell::native_window(h.main()));
  int x = 0, y = 0;
  gdk_window_get_origin(win, &x, &y);
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, gdk_window_get_width(win),
                                               gdk_window_get_height(win));
  ASSERT_NE(shot, nullptr);
  fs::create_directories(file.parent_path());
  GError* err = nullptr;
  EXPECT_TRUE(gdk_pixbuf_save(shot, file.c_str(), "png", &err, nullptr)) << (err != nullptr ? err->message : "");
  if (err != nullptr) g_error_free(err);
  g_object_unref(shot);
}

TEST(PageWindow, ThePackedPageShowsItsPartsWithoutAScriptError) {
  Backend backend;
  auto h = b2::test::start_shell(backend.dispatcher(), b2::config::EMBEDDED_ASSETS);
  ASSERT_TRUE(h);
  backend.calls.clear();  // what the first load asked for
  load_with_collector(*h, "/index.html");

  Json parts;
  const bool shown = pump_until(
      [&] {
        parts = h->eval(kLayout)["ok"];
        for (const char* sel : {".b2-top", ".b2-news", ".b2-bottom", ".b2-start"}) {
          const Json& p = parts[sel];
          if (!p.is_object() || !p.value("visible", false) || p.value("width", 0.0) <= 0 ||
              p.value("height", 0.0) <= 0) {
            return false;
          }
        }
        return true;
      },
      std::chrono::seconds(30));
  EXPECT_TRUE(shown) << parts.dump(2);
  // Each part lies on the 1280 x 720 stage.
  for (const char* sel : {".b2-top", ".b2-news", ".b2-bottom"}) {
    const Json& p = parts[sel];
    if (!p.is_object()) continue;
    EXPECT_GE(p.value("x", -1.0), 0) << sel;
    EXPECT_GE(p.value("y", -1.0), 0) << sel;
    EXPECT_LE(p.value("x", 0.0) + p.value("width", 0.0), 1280.5) << sel;
    EXPECT_LE(p.value("y", 0.0) + p.value("height", 0.0), 720.5) << sel;
  }
  EXPECT_FALSE(parts[".b2-start"].value("text", std::string()).empty()) << parts.dump(2);

  // The start-up check ran to its end: the pass reported "complete".
  EXPECT_TRUE(pump_until([&] { return backend.called("start_patching"); }, std::chrono::seconds(30)))
      << "the page did not start the patch check";
  EXPECT_TRUE(backend.called("fetch_news"));
  EXPECT_TRUE(pump_until([&] {
    return h->eval(R"(return document.querySelector('.b2-start').disabled;)")["ok"] == false;
  })) << "START did not become enabled after the pass";
  // Fonts in, finite animations over and two frames drawn, so the picture
  // is the page as it stands.
  h->eval(
      "await document.fonts.ready;"
      "await Promise.all(document.getAnimations().filter(a => a.effect && a.effect.getTiming().iterations !== Infinity)"
      "  .map(a => a.finished.catch(() => {})));"
      "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));");
  b2::test::pump_for(std::chrono::milliseconds(300));
  save_screen(*h, fs::path(B2_ARTIFACTS_DIR) / "page-window.png");

  EXPECT_EQ(page_errors(*h), Json::array()) << "the page's scripts failed";
}

// The check above would see a failing page: an uncaught error and a
// rejection nobody handles are both collected, from the first script on.
TEST(PageWindow, TheCollectorSeesAScriptErrorAndAnUnhandledRejection) {
  auto h = b2::test::start_shell();
  ASSERT_TRUE(h);
  load_with_collector(*h, "/throws.html");
  Json errors;
  ASSERT_TRUE(pump_until([&] {
    errors = page_errors(*h);
    return errors.is_array() && errors.size() >= 2;
  })) << errors.dump(2);
  EXPECT_NE(errors.dump().find("error: Error: thrown while loading"), std::string::npos) << errors.dump(2);
  EXPECT_NE(errors.dump().find("unhandled rejection: Error: nobody waits for this"), std::string::npos)
      << errors.dump(2);
}

}  // namespace
