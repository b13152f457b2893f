/*
 * Starts the real shell on a live GTK display and compares what GTK, GDK, WebKit and the shell's
 * own queries report about its window. Each test starts a shell of its own through start_shell and
 * reaches the window through the main handle. Window state changes arrive as events, so the tests
 * pump the main loop until a condition holds instead of reading it right after a call. The
 * expected values assume a 1920 x 1080 screen at scale 1, a window manager that gives focus, and
 * no compositor at the start.
 */
#include <csignal>
#include <functional>
#include <vector>

#include "harness.hpp"

namespace {

using b2::test::pump_until;
using b2::test::start_shell;

TEST(Window, MainHasTheConfiguredProperties) {
  auto h = start_shell();
  ASSERT_TRUE(h);
  GtkWindow* win = GTK_WINDOW(b2::shell::native_window(h->main()));
  EXPECT_STREQ(gtk_window_get_title(win), "Brimholt2");
  EXPECT_FALSE(gtk_window_get_decorated(win));
  EXPECT_FALSE(gtk_window_get_resizable(win));
  EXPECT_FALSE(gtk_window_get_skip_taskbar_hint(win));
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(win)));
  EXPECT_NE(gtk_window_get_icon(win), nullptr);
  ASSERT_TRUE(pump_until([&] { return gtk_window_is_active(win); })) << "the window did not take the focus";

  auto size = b2::shell::inner_size(h->main());
  ASSERT_TRUE(size);
  EXPECT_EQ(size->width, 1280);
  EXPECT_EQ(size->height, 720);
  // Centred on the 1920 x 1080 screen.
  int x = 0, y = 0;
  gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(win)), &x, &y);
  // The window's left edge belongs at (1920 - 1280) / 2 = 320 and its top at (1080 - 720) / 2 =
  // 180, give or take 2 pixels.
  EXPECT_NEAR(x, (1920 - 1280) / 2, 2);
  EXPECT_NEAR(y, (1080 - 720) / 2, 2);

  // An RGBA visual so the desktop can show through.
  GdkVisual* visual = gtk_widget_get_visual(GTK_WIDGET(win));
  // GDK hands out one visual object per screen for this, so comparing pointers is enough.
  EXPECT_EQ(visual, gdk_screen_get_rgba_visual(gtk_widget_get_screen(GTK_WIDGET(win))));

  // The page sees the 1280 x 720 viewport and no zoom.
  auto vp = h->eval("return [innerWidth, innerHeight, devicePixelRatio];");
  EXPECT_EQ(vp["ok"], (b2::test::Json{1280, 720, 1}));
  EXPECT_DOUBLE_EQ(webkit_web_view_get_zoom_level(h->view()), 1.0);

  auto mon = b2::shell::current_monitor(h->main());
  ASSERT_TRUE(mon) << mon.error();
  EXPECT_EQ(mon->width, 1920);
  EXPECT_EQ(mon->height, 1080);
  EXPECT_DOUBLE_EQ(mon->scale, 1.0);
}

// The settings that the compiled-in configuration leaves off reach the
// window when a configuration turns them on.
TEST(Window, SettingsOffByDefaultReachTheWindowWhenOn) {
  // The setter runs twice for a case: on the configuration the shell starts with, and on a default
  // one that tells the checks which flags to expect.
  struct Case {
    const char* name;
    std::function<void(b2::shell::WindowConfig&)> set;
    GdkWindowState want;
  };
  const std::vector<Case> cases = {
      {"maximized, below, on every workspace, zoom keys, private",
       [](b2::shell::WindowConfig& w) {
         // A window manager may refuse to maximize a window of fixed size, so this case makes it
         // resizable as well.
         w.resizable = true;
         w.maximized = w.always_on_bottom = w.visible_on_all_workspaces = w.zoom_hotkeys = w.incognito = true;
       },
       GDK_WINDOW_STATE_MAXIMIZED},
      {"full screen", [](b2::shell::WindowConfig& w) { w.fullscreen = true; }, GDK_WINDOW_STATE_FULLSCREEN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The hook edits the first window's entry in the spec, so the settings come in through the
    // configuration and not through later calls on the window.
    auto h = start_shell({}, b2::test::TEST_PAGES, [&](b2::shell::AppSpec& spec) { c.set(spec.context.windows[0]); });
    ASSERT_TRUE(h);
    GtkWidget* win = b2::shell::native_window(h->main());
    // Other state bits, such as focused, may be set at the same time, so only the wanted bit is
    // compared.
    EXPECT_TRUE(pump_until([&] { return (gdk_window_get_state(gtk_widget_get_window(win)) & c.want) == c.want; }))
        << gdk_window_get_state(gtk_widget_get_window(win));
    b2::shell::WindowConfig cfg;
    c.set(cfg);
    // Private mode shows as an ephemeral web context. The full screen case leaves the flag alone,
    // so it checks the default there.
    EXPECT_EQ(webkit_web_context_is_ephemeral(webkit_web_view_get_context(h->view())), cfg.incognito);
    if (cfg.zoom_hotkeys) {
      GdkEvent* key = gdk_event_new(GDK_KEY_PRESS);
      // gdk_event_free drops a reference on the event's window, so the event needs one of its own
      // here. Without it the live window would lose a reference it still needs.
      key->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(win)));
      key->key.keyval = GDK_KEY_plus;
      key->key.state = GDK_CONTROL_MASK;
      // An event built by hand has no device, and GTK's key handling expects one, so it gets the
      // seat's keyboard.
      gdk_event_set_device(key, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
      // The event goes straight to the web view, so the result does not depend on keyboard focus
      // or on the window manager's own shortcuts.
      gtk_widget_event(GTK_WIDGET(h->view()), key);
      gdk_event_free(key);
      EXPECT_GT(webkit_web_view_get_zoom_level(h->view()), 1.0);
    }
  }
}

TEST(Window, TheUserCannotResizeButTheSetupStepCan) {
  auto h = start_shell();
  ASSERT_TRUE(h);
  GtkWindow* win = GTK_WINDOW(b2::shell::native_window(h->main()));
  gtk_window_resize(win, 900, 500);
  // The test expects that nothing changes, so there is no condition to wait for. The fixed time
  // lets a resize take effect if one were going to be granted.
  b2::test::pump_for(std::chrono::milliseconds(300));
  auto size = b2::shell::inner_size(h->main());
  EXPECT_EQ(size->width, 1280);
  EXPECT_EQ(size->height, 720);

  // The window fit sets minimum, size and maximum together.
  ASSERT_TRUE(b2::shell::set_min_size(h->main(), 984, 554));
  // With the minimum already at 984 x 554 and the maximum following, both limits end equal to the
  // size, which fixes the window at its new dimensions.
  ASSERT_TRUE(b2::shell::set_size(h->main(), 984, 554));
  ASSERT_TRUE(b2::shell::set_max_size(h->main(), 984, 554));
  ASSERT_TRUE(b2::shell::center(h->main()));
  ASSERT_TRUE(pump_until([&] {
    auto s = b2::shell::inner_size(h->main());
    return s && s->width == 984 && s->height == 554;
  }));
}

TEST(Window, TransparentWithACompositorOpaqueStageColourWithout) {
  auto h = start_shell();
  ASSERT_TRUE(h);
  GdkScreen* screen = gdk_screen_get_default();
  GdkRGBA bg;
  webkit_web_view_get_background_color(h->view(), &bg);
  // The opaque half of the test means something only without a compositor, so one that is already
  // running stops the test here.
  ASSERT_FALSE(gdk_screen_is_composited(screen));
  EXPECT_DOUBLE_EQ(bg.alpha, 1.0);
  // GdkRGBA channels run from 0 to 1. Red 0x0a is 10, stored as about 0.039, and the scaling
  // brings it back to 10. Half a step of tolerance absorbs rounding.
  EXPECT_NEAR(bg.red * 255, 0x0a, 0.5);
  EXPECT_NEAR(bg.green * 255, 0x15, 0.5);
  EXPECT_NEAR(bg.blue * 255, 0x14, 0.5);

  char* argv[] = {const_cast<char*>("xcompmgr"), nullptr};
  GPid pid = 0;
  // Without the do-not-reap flag GLib collects the child itself, so the test has no waitpid call
  // after the kill below.
  ASSERT_TRUE(g_spawn_async(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &pid, nullptr));
  ASSERT_TRUE(pump_until([&] { return gdk_screen_is_composited(screen); }));
  // Nothing is pumped between the wait and this read, so the shell must have changed the colour by
  // the time the wait sees the compositor.
  webkit_web_view_get_background_color(h->view(), &bg);
  EXPECT_DOUBLE_EQ(bg.alpha, 0.0);

  kill(pid, SIGTERM);
  g_spawn_close_pid(pid);
  // The signal only asks the compositor to end. The screen counts as composited until GDK has
  // handled the loss of its selection.
  ASSERT_TRUE(pump_until([&] { return !gdk_screen_is_composited(screen); }));
  webkit_web_view_get_background_color(h->view(), &bg);
  EXPECT_DOUBLE_EQ(bg.alpha, 1.0);
}

TEST(Window, ShowUnminimiseFocusBringItBack) {
  auto h = start_shell();
  ASSERT_TRUE(h);
  GtkWidget* win = b2::shell::native_window(h->main());
  // Reads the state afresh on each call, so the same lambda serves the wait for minimised and the
  // wait for restored.
  auto iconified = [&] { return (gdk_window_get_state(gtk_widget_get_window(win)) & GDK_WINDOW_STATE_ICONIFIED) != 0; };
  ASSERT_TRUE(b2::shell::minimize(h->main()));
  ASSERT_TRUE(pump_until(iconified));
  ASSERT_TRUE(b2::shell::show(h->main()));
  ASSERT_TRUE(b2::shell::unminimize(h->main()));
  ASSERT_TRUE(b2::shell::set_focus(h->main()));
  // Being restored is not enough: the window must also be the active one, and the two changes can
  // arrive in separate events.
  ASSERT_TRUE(pump_until([&] { return !iconified() && gtk_window_is_active(GTK_WINDOW(win)); }));
}

TEST(Window, FindByLabel) {
  auto h = start_shell();
  ASSERT_TRUE(h);
  EXPECT_NE(b2::shell::find_window(*h->app, "main"), nullptr);
  // An unknown label gives a null pointer, not the main window as a fallback.
  EXPECT_EQ(b2::shell::find_window(*h->app, "splashscreen"), nullptr);
  EXPECT_EQ(b2::shell::label(h->main()), "main");
}

}  // namespace
