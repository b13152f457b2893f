/*
 * Checks what may load in the shell's window: its own pages come from the asset table on the
 * application's scheme, a plain http address reaches neither the window nor a frame in it, and a
 * clicked web link goes to open_url, which the harness records. Script run through eval drives the
 * page, except for the click, which xdotool sends as real input. A loopback server on its own
 * thread counts requests, so a refused address shows as zero hits.
 */
#include <httplib.h>

#include <atomic>
#include <thread>

#include "harness.hpp"

namespace {

using b2::test::Json;
using b2::test::pump_for;
using b2::test::pump_until;
using b2::test::start_shell;

// A loopback server standing in for a remote site; it counts what reaches it.
struct Remote {
  httplib::Server server;
  // Raised on a server thread and read on the test's, hence atomic.
  std::atomic<int> hits{0};
  int port = 0;
  std::thread thread;

  Remote() {
    server.Get(".*", [this](const httplib::Request&, httplib::Response& res) {
      ++hits;
      res.set_content("<p>remote</p>", "text/html");
    });
    // Bound before the thread starts, so port is set and url() is complete once the constructor
    // returns.
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
  }
  ~Remote() {
    // Without the stop, listen_after_bind() keeps its thread running and join() would not return.
    server.stop();
    thread.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/"; }
};

std::string own_uri(b2::test::Harness& h) { return webkit_web_view_get_uri(h.view()); }

TEST(Navigation, ThePageIsServedFromTheTable) {
  auto h = start_shell();
  ASSERT_TRUE(h);
  EXPECT_EQ(own_uri(*h), "brimholt2://localhost/index.html");
  // Each t() gives [status, content type, body length], so v[1][2] is the length of the body
  // served for /news.
  auto r = h->eval(
      "const t = async p => { const r = await fetch(p); return [r.status, r.headers.get('content-type'), (await r.text()).length]; };"
      "return [await t('/splashscreen'), await t('/news'), await t('/assets/app.js'), await t('/')];");
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  const Json& v = r["ok"];
  EXPECT_EQ(v[0][0], 200);
  EXPECT_EQ(v[0][1], "text/html");
  EXPECT_EQ(v[0][2], 29);       // splashscreen.html
  EXPECT_EQ(v[1][2], v[3][2]);  // an unknown path is the main page
  EXPECT_EQ(v[2][1], "text/javascript");
}

TEST(Navigation, ARemoteAddressIsRefusedInEveryFrame) {
  Remote remote;
  auto h = start_shell();
  ASSERT_TRUE(h);
  const std::string url = remote.url();
  h->eval("location.href = " + Json(url).dump() + "; return true;");
  // A refusal gives the test no event to wait for, so a fixed time is left for a wrong load to
  // show itself.
  pump_for(std::chrono::milliseconds(300));
  EXPECT_EQ(own_uri(*h), "brimholt2://localhost/index.html");

  h->eval("document.getElementById('frame').src = " + Json(url).dump() + "; return true;");
  h->eval("return window.open(" + Json(url).dump() + ") === null;");
  pump_for(std::chrono::milliseconds(300));
  EXPECT_EQ(remote.hits.load(), 0);
  EXPECT_EQ(own_uri(*h), "brimholt2://localhost/index.html");
  // (A script run by the test counts as a user gesture, so the links may
  // have gone to the recorded browser; they never reached the window.)
  // The page still talks to the shell.
  EXPECT_EQ(h->eval("return await window.__B2_INTERNALS__.invoke('app|version');")["ok"], "1.2.1");
}

TEST(Navigation, AClickedWebLinkOpensInTheBrowserNotInTheWindow) {
  auto h = start_shell();
  ASSERT_TRUE(h);
  GtkWidget* win = b2::shell::native_window(h->main());
  ASSERT_TRUE(pump_until([&] { return gtk_window_is_active(GTK_WINDOW(win)); }));
  h->eval(
      "window.clicks = []; ['mousedown','mouseup','click'].forEach(t => document.addEventListener(t, e => window.clicks.push(t), true)); return 1;");
  auto rect = h->eval(
      "const r = document.getElementById('link').getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2];")
                  ["ok"];
  // The link's centre is relative to the page, xdotool wants screen coordinates: with the origin
  // at 100,50 and the centre at 40.5,20 the pointer goes to 140,70.
  int ox = 0, oy = 0;
  gdk_window_get_origin(gtk_widget_get_window(win), &ox, &oy);
  const std::string move = "xdotool mousemove " + std::to_string(ox + static_cast<int>(rect[0].get<double>())) + " " +
                           std::to_string(oy + static_cast<int>(rect[1].get<double>()));
  ASSERT_EQ(std::system(move.c_str()), 0);
  // std::system() blocks the main loop, so GTK handles each input step only while this pumps.
  pump_for(std::chrono::milliseconds(200));
  ASSERT_EQ(std::system("xdotool mousedown 1"), 0);
  pump_for(std::chrono::milliseconds(100));
  ASSERT_EQ(std::system("xdotool mouseup 1"), 0);
  const bool opened = pump_until([&] { return !h->opened.empty(); }, std::chrono::seconds(5));
  ASSERT_TRUE(opened) << rect.dump() << " origin " << ox << "," << oy << " clicks "
                      << h->eval("return window.clicks;").dump();
  EXPECT_EQ(h->opened.front(), "http://127.0.0.1:18099/");
  EXPECT_EQ(own_uri(*h), "brimholt2://localhost/index.html");
}

}  // namespace
