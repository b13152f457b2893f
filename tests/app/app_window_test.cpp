// Start-up pieces against a real window: hand-over and tray activation,
// the set-up step, a panic on a worker thread while the window lives on.
#include <fcntl.h>
#include <gtk/gtk.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../shell/harness.hpp"
#include "app/panic.hpp"
#include "app/second_instance.hpp"
#include "app/setup_app.hpp"
#include "kit/log_capture.hpp"
#include "platform/log.hpp"
#include "platform/runtime.hpp"

using b2::test::pump_for;
using b2::test::pump_until;
using b2::test::start_shell;

extern char** environ;

namespace {

bool iconified(b2::shell::Window& w) {
  GtkWidget* win = b2::shell::native_window(w);
  return (gdk_window_get_state(gtk_widget_get_window(win)) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

TEST(SecondInstance, RestoresTheMinimisedWindowAndTellsThePageOnce) {
  auto h = start_shell();
  ASSERT_TRUE(h);
  h->eval(
      "window.n = 0; await window.__B2__.event.listen('app-reactivated', e => { window.n++; window.p = e.payload; }); return true;");
  ASSERT_TRUE(b2::shell::minimize(h->main()));
  ASSERT_TRUE(pump_until([&] { return iconified(h->main()); }));

  b2::app::on_second_instance(*h->app, {"/opt/b2/Brimholt2", "--ignored"}, "/somewhere");
  ASSERT_TRUE(pump_until([&] { return !iconified(h->main()); }));
  ASSERT_TRUE(pump_until([&] { return h->eval("return window.n;")["ok"] == 1; }));
  EXPECT_TRUE(h->eval("return window.p;")["ok"].is_null());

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
  pump_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(iconified(h->main()));

  b2::app::on_tray_icon_event(*h->app, {TrayEvent::Kind::click, TrayButton::left, TrayButtonState::up, "id", 0, 0});
  ASSERT_TRUE(pump_until([&] { return !iconified(h->main()); }));
  pump_for(std::chrono::milliseconds(200));
  EXPECT_EQ(h->eval("return window.n;")["ok"], 0);
}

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

  testing::internal::CaptureStderr();
  auto task = b2::rt::spawn([]() -> int { b2::app::panic("worker gave up"); });
  EXPECT_FALSE(task.wait().has_value());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  s = c.text();
  EXPECT_NE(s.find(": worker gave up\n"), std::string::npos) << s;
  EXPECT_NE(s.find("[app_lib][ERROR] backtrace:\n"), std::string::npos) << s;
  // The window and its page still answer.
  EXPECT_NE(b2::shell::find_window(*h->app, "main"), nullptr);
  EXPECT_EQ(h->eval("return 1 + 1;")["ok"], 2);
}

TEST(SetupStep, TheTrayIconCarriesTheTooltip) {
  gtk_init_check(nullptr, nullptr);
  std::vector<b2::shell::TrayEvent> got;
  b2::shell::TraySpec spec;
  spec.id = "com.brimholt2.launcher";
  spec.tooltip = "Brimholt2 Launcher";
  spec.on_event = [&](const b2::shell::TrayEvent& e) { got.push_back(e); };
  auto icon = b2::shell::create_tray_icon(spec);
  ASSERT_TRUE(icon.has_value());
  // No tray host on this bus: the XEmbed icon stands in, silently.
  EXPECT_EQ(b2::shell::tray_backend(**icon), "status-icon");
  b2::shell::deliver_tray_event(**icon, {});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].id, "com.brimholt2.launcher");
}

// The window fit on real screens of the table. Each screen size runs in a
// process of its own under an X server of that size (FitChild below), which
// reports where the window lies once it has its final size.
struct Screen {
  int width, height;
  int window_width, window_height;
};

// The child's "GEOMETRY x y width height" line, or its whole output when it
// wrote none.
std::string fit_child_geometry(const Screen& s, int x, int y) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return "no pipe";
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string v = *e;
    if (!v.starts_with("B2_TEST_UNDER_XVFB=") && !v.starts_with("B2_TEST_SCREEN=")) env.push_back(v);
  }
  env.push_back("B2_TEST_SCREEN=" + std::to_string(s.width) + "x" + std::to_string(s.height));
  env.push_back("B2_TEST_FIT_EXPECT=" + std::to_string(x) + " " + std::to_string(y) + " " +
                std::to_string(s.window_width) + " " + std::to_string(s.window_height));
  std::vector<std::string> args = {"/proc/self/exe", "--gtest_filter=FitChild.DISABLED_ReportsTheWindowGeometry",
                                   "--gtest_also_run_disabled_tests"};
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], STDOUT_FILENO);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while (rc == 0 && (n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  if (rc == 0) ::waitpid(pid, nullptr, 0);
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("GEOMETRY ")) return line.substr(9);
  }
  return out;
}

TEST(WindowFit, OnEveryScreenOfTheTableTheWindowFitsAndIsCentred) {
  const Screen table[] = {
      {1920, 1080, 1280, 720}, {1320, 810, 1280, 720}, {1319, 810, 1279, 719}, {1366, 768, 1205, 678},
      {1280, 800, 1240, 698},  {1024, 768, 984, 554},  {800, 600, 760, 428},   {640, 480, 640, 360},
  };
  for (const auto& s : table) {
    SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
    // No panel under the tests' window manager: the work area is the screen.
    const int x = (s.width - s.window_width) / 2;
    const int y = (s.height - s.window_height) / 2;
    const std::string got = fit_child_geometry(s, x, y);
    int gx = 0, gy = 0, gw = 0, gh = 0;
    ASSERT_EQ(std::sscanf(got.c_str(), "%d %d %d %d", &gx, &gy, &gw, &gh), 4) << got;
    EXPECT_EQ(gw, s.window_width);
    EXPECT_EQ(gh, s.window_height);
    EXPECT_NEAR(gx, x, 1);
    EXPECT_NEAR(gy, y, 1);
  }
}

// Run by the test above only: fits the window to this process's screen and
// writes its geometry once it is the one expected, or after 10 s.
TEST(FitChild, DISABLED_ReportsTheWindowGeometry) {
  const char* expect = std::getenv("B2_TEST_FIT_EXPECT");
  ASSERT_NE(expect, nullptr);
  int want[4] = {};
  ASSERT_EQ(std::sscanf(expect, "%d %d %d %d", &want[0], &want[1], &want[2], &want[3]), 4);
  auto h = start_shell();
  ASSERT_TRUE(h);
  b2::app::fit_main_window(*h->app);
  GtkWidget* win = b2::shell::native_window(h->main());
  int got[4] = {};
  auto matches = [&] {
    gdk_window_get_origin(gtk_widget_get_window(win), &got[0], &got[1]);
    auto size = b2::shell::inner_size(h->main());
    got[2] = size ? size->width : 0;
    got[3] = size ? size->height : 0;
    return std::equal(got, got + 4, want);
  };
  pump_until(matches, std::chrono::seconds(10));
  std::printf("GEOMETRY %d %d %d %d\n", got[0], got[1], got[2], got[3]);
  std::fflush(stdout);
}

}  // namespace
