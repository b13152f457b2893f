// The tray icon against a tray host on the session bus: a stand-in
// StatusNotifierWatcher, the item the start-up registers with it, its
// properties as a host reads them, and a host's Activate bringing the
// window back through the program's own tray handler.
#include <gtk/gtk.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../shell/fake_bus.hpp"
#include "../shell/harness.hpp"
#include "app/setup_app.hpp"
#include "kit/log_capture.hpp"
#include "shell/tray.hpp"

using b2::test::bus_call;
using b2::test::FakeService;
using b2::test::pump_for;
using b2::test::pump_until;
using b2::test::start_shell;
using b2::test::VariantPtr;

namespace {

constexpr const char* kWatcherXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)xml";

constexpr const char* kItem = "org.kde.StatusNotifierItem";

// Name and sender are kept apart so that the test can ask the bus whether the registered name
// really belongs to the caller.
struct Registration {
  std::string service;  // as given
  std::string sender;   // the caller's unique name
};

// What the watcher has seen; written on its thread, read on the main one.
struct WatcherState {
  std::mutex m;
  std::vector<Registration> items;  // guarded by m
};

std::unique_ptr<FakeService> start_watcher(WatcherState& state, bool host) {
  b2::test::FakeServiceSpec spec;
  spec.name = "org.kde.StatusNotifierWatcher";
  spec.path = "/StatusNotifierWatcher";
  spec.xml = kWatcherXml;
  spec.on_call = [&state](GDBusConnection* c, const std::string& sender, const std::string& method, GVariant* params,
                          GDBusMethodInvocation* inv) {
    if (method == "RegisterStatusNotifierItem") {
      // "&s" lends a pointer into `params`, so the text is copied before it is stored.
      const char* service = nullptr;
      g_variant_get(params, "(&s)", &service);
      std::string s = service;
      {
        // The lock covers the list alone and is released before the reply and the signal go out,
        // so the main thread is not held up by bus traffic.
        std::lock_guard lock(state.m);
        state.items.push_back({s, sender});
      }
      g_dbus_method_invocation_return_value(inv, nullptr);
      // A host learns of the item from this signal: the bus name, or the
      // sender followed by the path when an object path was given.
      std::string full = s.starts_with('/') ? sender + s : s;
      // Without a destination the signal goes to every listener. A sender ":1.7" that registered
      // "/Item" is announced as ":1.7/Item".
      g_dbus_connection_emit_signal(c, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                    "StatusNotifierItemRegistered", g_variant_new("(s)", full.c_str()), nullptr);
      return;
    }
    // Registering a host needs no bookkeeping, but it still gets an empty reply, or the caller
    // would wait until its call timed out.
    g_dbus_method_invocation_return_value(inv, nullptr);
  };
  spec.on_property = [&state, host](const std::string& p) -> GVariant* {
    if (p == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(host);
    if (p == "ProtocolVersion") return g_variant_new_int32(0);
    if (p == "RegisteredStatusNotifierItems") {
      GVariantBuilder b;
      g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
      // Registrations may arrive while a host reads this property, so the list stays locked until
      // it has been copied into the builder.
      std::lock_guard lock(state.m);
      for (const auto& r : state.items) g_variant_builder_add(&b, "s", r.service.c_str());
      return g_variant_builder_end(&b);
    }
    return nullptr;
  };
  auto w = std::make_unique<FakeService>(std::move(spec));
  // The signal makes sense only once the service is running; if the start failed, the caller sees
  // it through ok().
  if (w->ok() && host) {
    // The host (the panel this stands in for) is there from the start.
    g_dbus_connection_emit_signal(w->connection(), nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                  "StatusNotifierHostRegistered", nullptr, nullptr);
  }
  return w;
}

// Takes the lock for each count, so a test can poll it while the watcher's thread adds items.
std::size_t registrations(WatcherState& s) {
  std::lock_guard lock(s.m);
  return s.items.size();
}

// Reads one string property. A missing key and a value of another type both give "<missing>",
// which shows up in the failure message instead of a crash on a null pointer.
std::string str(GVariant* dict, const char* key) {
  const char* v = nullptr;
  return g_variant_lookup(dict, key, "&s", &v) ? std::string(v) : std::string("<missing>");
}

// Asks GDK and not GTK, because the iconified bit is kept on the GDK window; that window exists
// only once the widget has been realized.
GdkWindowState state_of(b2::shell::Window& w) {
  return gdk_window_get_state(gtk_widget_get_window(b2::shell::native_window(w)));
}
bool iconified(b2::shell::Window& w) { return (state_of(w) & GDK_WINDOW_STATE_ICONIFIED) != 0; }
// GTK still calls an iconified window visible, so both conditions are needed to tell that the user
// can see it.
bool shown(b2::shell::Window& w) { return gtk_widget_get_visible(b2::shell::native_window(w)) && !iconified(w); }

// Follows the tray icon from registration to use: the watcher records the item, its connection
// then plays the host that reads the properties, and Activate has to bring back first a minimized
// and then a hidden window.
TEST(TrayHost, TheItemRegistersCarriesTheTooltipAndActivateBringsTheWindowBack) {
  auto h = start_shell();
  ASSERT_TRUE(h);
  WatcherState state;
  auto watcher = start_watcher(state, true);
  ASSERT_TRUE(watcher->ok()) << watcher->error();

  b2::test::LogCapture quiet;
  // The watcher is already running at this point, so the tray finds a host when the start-up
  // creates its icon.
  auto r = b2::app::setup_app(*h->app, {"/opt/b2", "/opt/b2/app"});
  ASSERT_TRUE(r.has_value()) << r.error();

  // Registration takes several messages, so the main loop runs until the watcher has recorded the
  // item.
  ASSERT_TRUE(pump_until([&] { return registrations(state) > 0; })) << "the tray did not register an item";
  Registration reg;
  {
    std::lock_guard lock(state.m);
    ASSERT_EQ(state.items.size(), 1u);
    // Copied under the lock, so the checks below work on a value the watcher's thread cannot
    // change.
    reg = state.items[0];
  }
  // For process 4321 this is "org.kde.StatusNotifierItem-4321-1".
  EXPECT_EQ(reg.service, fmt::format("org.kde.StatusNotifierItem-{}-1", ::getpid()));
  GDBusConnection* host = watcher->connection();
  // The registered name belongs to the connection that registered it.
  auto owner = bus_call(host, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
                        g_variant_new("(s)", reg.service.c_str()));
  ASSERT_TRUE(owner);
  const char* unique = nullptr;
  g_variant_get(owner.get(), "(&s)", &unique);
  // The bus answers with the unique name of the owner, which must be the connection that made the
  // registering call.
  EXPECT_EQ(reg.sender, unique);

  // Everything a host reads when it adds the item to its panel.
  std::string error;
  auto all = bus_call(host, reg.service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "GetAll",
                      g_variant_new("(s)", kItem), &error);
  ASSERT_TRUE(all) << error;
  // GetAll answers with a tuple holding one dictionary. The child comes with a reference of its
  // own, which VariantPtr gives back.
  VariantPtr props(g_variant_get_child_value(all.get(), 0), g_variant_unref);
  EXPECT_EQ(str(props.get(), "Id"), "com.brimholt2.launcher");
  EXPECT_EQ(str(props.get(), "Title"), "Brimholt2 Launcher");
  EXPECT_EQ(str(props.get(), "Status"), "Active");
  EXPECT_EQ(str(props.get(), "Category"), "ApplicationStatus");
  // Naming the expected type makes the lookup return null for a wrong type too, so the assertion
  // below covers both a missing and a malformed tooltip.
  VariantPtr tip(g_variant_lookup_value(props.get(), "ToolTip", G_VARIANT_TYPE("(sa(iiay)ss)")), g_variant_unref);
  ASSERT_TRUE(tip);
  const char* tip_title = nullptr;
  const char* tip_text = nullptr;
  // The null arguments skip the icon name and its pixmaps; the two strings point into `tip` and
  // must not be freed.
  g_variant_get(tip.get(), "(&s@a(iiay)&s&s)", nullptr, nullptr, &tip_title, &tip_text);
  EXPECT_STREQ(tip_title, "Brimholt2 Launcher");
  // Every pixmap is width x height ARGB32 pixels.
  VariantPtr pixmaps(g_variant_lookup_value(props.get(), "IconPixmap", G_VARIANT_TYPE("a(iiay)")), g_variant_unref);
  ASSERT_TRUE(pixmaps);
  for (gsize i = 0; i < g_variant_n_children(pixmaps.get()); ++i) {
    gint32 width = 0;
    gint32 height = 0;
    GVariant* bytes = nullptr;
    // "@ay" hands out a new reference to the pixel array, which has to be released in every round.
    g_variant_get_child(pixmaps.get(), i, "(ii@ay)", &width, &height, &bytes);
    EXPECT_GT(width, 0);
    // Four bytes make a pixel, so an icon of 22 x 22 must carry 1936 bytes.
    EXPECT_EQ(g_variant_n_children(bytes), static_cast<gsize>(width) * static_cast<gsize>(height) * 4);
    g_variant_unref(bytes);
  }

  b2::shell::Window& main = h->main();
  ASSERT_TRUE(b2::shell::minimize(main));
  // The window manager carries out the request later, so the test waits for the state; otherwise
  // Activate could come before there is anything to undo.
  ASSERT_TRUE(pump_until([&] { return iconified(main); }));

  // The other buttons of the host leave the window where it is.
  for (const char* method : {"ContextMenu", "SecondaryActivate"}) {
    auto answer =
        bus_call(host, reg.service, "/StatusNotifierItem", kItem, method, g_variant_new("(ii)", 5, 5), &error);
    EXPECT_TRUE(answer) << method << ": " << error;
  }
  // A wrong reaction would arrive late, and its absence cannot be waited for, so the loop runs for
  // a fixed time before the state is checked.
  pump_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(iconified(main));

  auto answer =
      bus_call(host, reg.service, "/StatusNotifierItem", kItem, "Activate", g_variant_new("(ii)", 10, 20), &error);
  ASSERT_TRUE(answer) << error;
  // The reply to Activate does not mean that the window is back yet, so its state is polled.
  ASSERT_TRUE(pump_until([&] { return shown(main); })) << "state " << state_of(main);

  // A hidden window comes back the same way.
  ASSERT_TRUE(b2::shell::hide(main));
  ASSERT_TRUE(pump_until([&] { return !gtk_widget_get_visible(b2::shell::native_window(main)); }));
  answer = bus_call(host, reg.service, "/StatusNotifierItem", kItem, "Activate", g_variant_new("(ii)", 0, 0), &error);
  ASSERT_TRUE(answer) << error;
  EXPECT_TRUE(pump_until([&] { return shown(main); })) << "state " << state_of(main);
}

TEST(TrayHost, AWatcherWithoutAHostLeavesTheXEmbedIcon) {
  // No shell is started in this test, so GTK has to be initialized here before an icon can be
  // created.
  gtk_init_check(nullptr, nullptr);
  WatcherState state;
  // The watcher owns its bus name but reports no host, so an item registered with it would be
  // displayed nowhere.
  auto watcher = start_watcher(state, false);
  ASSERT_TRUE(watcher->ok()) << watcher->error();
  b2::shell::TraySpec spec;
  spec.id = "com.brimholt2.launcher";
  spec.tooltip = "Brimholt2 Launcher";
  auto icon = b2::shell::create_tray_icon(spec);
  ASSERT_TRUE(icon.has_value()) << icon.error();
  EXPECT_EQ(b2::shell::tray_backend(**icon), "status-icon");
  // Gives a mistaken registration time to reach the watcher before the count is taken.
  pump_for(std::chrono::milliseconds(100));
  EXPECT_EQ(registrations(state), 0u);
}

}  // namespace
