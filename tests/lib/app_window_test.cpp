// Start-up pieces against a real window: hand-over and tray activation,
// the set-up step, a panic on a worker thread while the window lives on.
#include <gtk/gtk.h>

#include <thread>

#include <gtest/gtest.h>

#include "../shell/harness.hpp"
#include "kit/log_capture.hpp"
#include "lib/panic.hpp"
#include "lib/second_instance.hpp"
#include "lib/setup_app.hpp"
#include "platform/log.hpp"
#include "platform/runtime.hpp"

using b2::test::pump_for;
using b2::test::pump_until;
using b2::test::start_shell;

namespace {

// Reads the state GDK last heard of. It changes only as window events are handled, so callers pump
// the main loop until it turns.
bool iconified(b2::shell::Window& w) {
  GtkWidget* win = b2::shell::native_window(w);
  return (gdk_window_get_state(gtk_widget_get_window(win)) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

TEST(SecondInstance, RestoresTheMinimisedWindowAndTellsThePageOnce) {
  auto h = start_shell();
  ASSERT_TRUE(h);
  // Counts events in the page and keeps the last payload; awaiting listen makes sure the listener
  // is registered before the first hand-over.
  h->eval("window.n = 0; await window.__B2__.event.listen('app-reactivated', e => { window.n++; window.p = e.payload; }); return true;");
  ASSERT_TRUE(b2::shell::minimize(h->main()));
  // Without this wait the later check for a restored window could pass before it was ever
  // minimised.
  ASSERT_TRUE(pump_until([&] { return iconified(h->main()); }));

  b2::app::on_second_instance(*h->app, {"/opt/b2/Brimholt2", "--ignored"}, "/somewhere");
  ASSERT_TRUE(pump_until([&] { return !iconified(h->main()); }));
  ASSERT_TRUE(pump_until([&] { return h->eval("return window.n;")["ok"] == 1; }));
  EXPECT_TRUE(h->eval("return window.p;")["ok"].is_null());

  // Empty arguments and folder still notify the page. A count of exactly 2 also shows that the
  // first hand-over sent one event, not more.
  b2::app::on_second_instance(*h->app, {}, "");
  ASSERT_TRUE(pump_until([&] { return h->eval("return window.n;")["ok"] == 2; }));
}

TEST(TrayEvents, OnlyTheLeftButtonReleaseBringsTheWindowForward) {
  auto h = start_shell();
  ASSERT_TRUE(h);
  h->eval("window.n = 0; await window.__B2__.event.listen('app-reactivated', () => window.n++); return true;");
  ASSERT_TRUE(b2::shell::minimize(h->main()));
  ASSERT_TRUE(pump_until([&] { return iconified(h->main()); }));

  using b2::shell::TrayButton;
  using b2::shell::TrayButtonState;
  using b2::shell::TrayEvent;
  // Each entry differs from the accepted event in button, state or kind, so a handler that tested
  // only two of the three would fail on one of them.
  const TrayEvent ignored[] = {
      {TrayEvent::Kind::click, TrayButton::left, TrayButtonState::down, "id", 0, 0},
      {TrayEvent::Kind::click, TrayButton::right, TrayButtonState::up, "id", 0, 0},
      {TrayEvent::Kind::click, TrayButton::middle, TrayButtonState::up, "id", 0, 0},
      {TrayEvent::Kind::double_click, TrayButton::left, TrayButtonState::up, "id", 0, 0},
      {TrayEvent::Kind::enter, TrayButton::left, TrayButtonState::up, "id", 0, 0},
      {TrayEvent::Kind::move, TrayButton::left, TrayButtonState::up, "id", 0, 0},
      {TrayEvent::Kind::leave, TrayButton::left, TrayButtonState::up, "id", 0, 0},
  };
  for (const auto& e : ignored) b2::app::on_tray_icon_event(*h->app, e);
  // Nothing signals an ignored event, so the loop runs for a fixed time to let a wrong restore
  // show itself.
  pump_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(iconified(h->main()));

  b2::app::on_tray_icon_event(*h->app, {TrayEvent::Kind::click, TrayButton::left, TrayButtonState::up, "id", 0, 0});
  ASSERT_TRUE(pump_until([&] { return !iconified(h->main()); }));
  pump_for(std::chrono::milliseconds(200));
  // A tray click brings the window forward without sending app-reactivated, unlike a second
  // instance. The 200 ms before this give a stray event time to arrive.
  EXPECT_EQ(h->eval("return window.n;")["ok"], 0);
}

// Runs the set-up step first, then a panic on a worker thread, with one log capture over both. The
// variable is cleared beforehand, so the value "1" must come from the set-up step and not from the
// environment of the test run.
TEST(SetupStep, WritesTheHeaderAndAPanicOnAWorkerIsLoggedWhileTheWindowLivesOn) {
  auto h = start_shell();
  ASSERT_TRUE(h);
  b2::test::LogCapture c;
  ::unsetenv(b2::app::kBacktraceVariable);
  auto r = b2::app::setup_app(*h->app, {"/opt/b2", "/opt/b2/app"});
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_STREQ(std::getenv(b2::app::kBacktraceVariable), "1");
  std::string s = c.text();
  EXPECT_NE(s.find("[app_lib][INFO] Brimholt2 Launcher v1.2.1 starting\n"), std::string::npos) << s;
  EXPECT_NE(s.find("[app_lib][INFO] Game/log dir  : /opt/b2/app\n"), std::string::npos) << s;
  // A 1920x1080 screen holds the window: no fit record.
  EXPECT_EQ(s.find("Window opened at"), std::string::npos) << s;

  // Capturing starts only around the panic; the check for empty output then shows that its text
  // went to the log alone.
  testing::internal::CaptureStderr();
  // The explicit int return type lets the lambda end in the panic without a return statement. The
  // waiting side sees a task without a value, not a dead process.
  auto task = b2::rt::spawn([]() -> int { b2::app::panic("worker gave up"); });
  EXPECT_FALSE(task.wait().has_value());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  s = c.text();
  EXPECT_NE(s.find(": worker gave up\n"), std::string::npos) << s;
  EXPECT_NE(s.find("[app_lib][ERROR] backtrace:\n"), std::string::npos) << s;
  // The window and its page still answer.
  EXPECT_NE(b2::shell::find_window(*h->app, "main"), nullptr);
  // An answer from the page needs the main loop and the web view both working, which finding the
  // window alone would not show.
  EXPECT_EQ(h->eval("return 1 + 1;")["ok"], 2);
}

TEST(SetupStep, TheTrayIconCarriesTheTooltip) {
  // This test opens no shell window, so it initialises GTK itself.
  gtk_init_check(nullptr, nullptr);
  // Declared before the icon, and so destroyed after it, because the callback holds a reference to
  // it.
  std::vector<b2::shell::TrayEvent> got;
  b2::shell::TraySpec spec;
  spec.id = "com.brimholt2.launcher";
  spec.tooltip = "Brimholt2 Launcher";
  spec.on_event = [&](const b2::shell::TrayEvent& e) { got.push_back(e); };
  auto icon = b2::shell::create_tray_icon(spec);
  ASSERT_TRUE(icon.has_value());
  // No tray host on this bus: the XEmbed icon stands in, silently.
  EXPECT_EQ(b2::shell::tray_backend(**icon), "status-icon");
  // The event is passed with no fields set, yet it reaches the callback under the icon's id.
  b2::shell::deliver_tray_event(**icon, {});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].id, "com.brimholt2.launcher");
}

}  // namespace
