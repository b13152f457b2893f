// Desktop notifications from the page, against a stand-in notification
// daemon on the test's own session bus.
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_bus.hpp"
#include "harness.hpp"

using b2::test::FakeService;
using b2::test::start_shell;

namespace {

// GDBus checks calls and answers against this description, so a Notify with other argument types
// is turned down before on_call sees it. FakeService serves the first interface in it.
constexpr const char* kDaemonXml = R"xml(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <method name="Notify">
      <arg name="app_name" type="s" direction="in"/><arg name="replaces_id" type="u" direction="in"/>
      <arg name="app_icon" type="s" direction="in"/><arg name="summary" type="s" direction="in"/>
      <arg name="body" type="s" direction="in"/><arg name="actions" type="as" direction="in"/>
      <arg name="hints" type="a{sv}" direction="in"/><arg name="expire_timeout" type="i" direction="in"/>
      <arg name="id" type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg name="id" type="u" direction="in"/></method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)xml";

// One Notify call as the daemon received it, held in copies that outlive the message.
struct Shown {
  std::string app;
  std::uint32_t replaces = 0;
  std::string summary;
  std::string body;
  std::uint32_t id = 0;  // the daemon's answer
};

// What the daemon was asked; written on its thread, read on the main one.
struct DaemonState {
  std::mutex m;
  std::vector<Shown> shown;   // guarded by m
  // Starts at 1, since 0 in replaces_id means that nothing is replaced.
  std::uint32_t next_id = 1;  // guarded by m
};

// The handler keeps a reference to state and runs on the service thread, so state must outlive the
// returned service. The test declares state first; the service is then destroyed before it,
// joining its thread. Check ok() on the result, as the name may not have been obtained.
std::unique_ptr<FakeService> start_daemon(DaemonState& state) {
  b2::test::FakeServiceSpec spec;
  spec.name = "org.freedesktop.Notifications";
  spec.path = "/org/freedesktop/Notifications";
  spec.xml = kDaemonXml;
  spec.on_call = [&state](GDBusConnection* c, const std::string&, const std::string& method, GVariant* params,
                          GDBusMethodInvocation* inv) {
    if (method == "GetCapabilities") {
      // "^as" reads a C string array up to its nullptr, so the terminator is required.
      const char* caps[] = {"body", nullptr};
      g_dbus_method_invocation_return_value(inv, g_variant_new("(^as)", caps));
    } else if (method == "GetServerInformation") {
      g_dbus_method_invocation_return_value(inv, g_variant_new("(ssss)", "fake-daemon", "b2 tests", "1.0", "1.2"));
    } else if (method == "Notify") {
      Shown s;
      const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
      // The & strings point into params and are valid only as long as it is, hence the copies
      // below. A nullptr skips a value: here the actions, the hints and the timeout.
      g_variant_get(params, "(&su&s&s&s@as@a{sv}i)", &app, &s.replaces, &icon, &summary, &body, nullptr, nullptr,
                    nullptr);
      s.app = app;
      s.summary = summary;
      s.body = body;
      {
        // Taking the id and storing the entry under one lock keeps ids in the order of shown: 1
        // for the first call, 2 for the second. The entry is stored before the answer goes out, so
        // a caller that has its answer can count on finding it there.
        std::lock_guard lock(state.m);
        s.id = state.next_id++;
        state.shown.push_back(s);
      }
      g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", s.id));
    } else if (method == "CloseNotification") {
      guint32 id = 0;
      g_variant_get(params, "(u)", &id);
      // The method has no out arguments, so the answer is empty; it goes out before the signal,
      // which has no destination and is broadcast.
      g_dbus_method_invocation_return_value(inv, nullptr);
      // 3: closed by a call to CloseNotification.
      g_dbus_connection_emit_signal(c, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                    "NotificationClosed", g_variant_new("(uu)", id, 3u), nullptr);
    } else {
      // Every branch has to answer the invocation, or the caller would wait until its call times
      // out.
      g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.UnknownMethod", method.c_str());
    }
  };
  return std::make_unique<FakeService>(std::move(spec));
}

// Returns a copy taken under the lock, so a test can look through it while the daemon thread may
// still add entries.
std::vector<Shown> shown(DaemonState& s) {
  std::lock_guard lock(s.m);
  return s.shown;
}

TEST(Notifications, ThePageShowsOneThroughTheDaemonWithItsTitleAndBody) {
  DaemonState state;
  auto daemon = start_daemon(state);
  ASSERT_TRUE(daemon->ok()) << daemon->error();
  auto h = start_shell();
  ASSERT_TRUE(h);

  // eval turns both undefined and null into a null "ok", while a rejected promise would give
  // "error" and fail the comparison.
  EXPECT_EQ(h->eval("return await window.__B2__.notification.sendNotification("
                    "{title: 'Update ready', body: 'Brimholt2 1.2.2 is installed.'});"),
            (b2::test::Json{{"ok", nullptr}}));
  // A bare string is the title.
  EXPECT_EQ(h->eval("return await window.__B2__.notification.sendNotification('Patch complete');"),
            (b2::test::Json{{"ok", nullptr}}));

  // Read without pumping first: this relies on the page's promises settling only after the daemon
  // has recorded both calls.
  auto got = shown(state);
  ASSERT_EQ(got.size(), 2u);
  const std::string product = b2::shell::context(*h->app).identity.product_name;
  EXPECT_EQ(got[0].app, product);
  EXPECT_EQ(got[0].replaces, 0u);
  EXPECT_EQ(got[0].summary, "Update ready");
  EXPECT_EQ(got[0].body, "Brimholt2 1.2.2 is installed.");
  EXPECT_EQ(got[1].app, product);
  EXPECT_EQ(got[1].replaces, 0u) << "a new notification, not a replacement of the first";
  EXPECT_EQ(got[1].summary, "Patch complete");
  EXPECT_EQ(got[1].body, "");
}

// No daemon is started here, so the answers cannot come from one. The page's functions are checked
// first, then the command called directly.
TEST(Notifications, PermissionIsAlwaysGranted) {
  auto h = start_shell();
  ASSERT_TRUE(h);
  EXPECT_EQ(h->eval("return await window.__B2__.notification.isPermissionGranted();")["ok"], true);
  EXPECT_EQ(h->eval("return await window.__B2__.notification.requestPermission();")["ok"], "granted");
  EXPECT_EQ(h->eval("return await window.__B2_INTERNALS__.invoke('notification|permission_state');")["ok"], "granted");
}

// Needs the notification name to be unowned on the test's bus; a FakeService from an earlier test
// gives it up when its connection closes.
TEST(Notifications, WithoutADaemonThePageGetsTheReason) {
  auto h = start_shell();
  ASSERT_TRUE(h);
  // The script catches the rejection itself, so the reason arrives as a string under "ok". If the
  // call succeeded, "shown" would fail the prefix check below.
  auto r = h->eval(
      "try { await window.__B2__.notification.sendNotification({title: 't', body: 'b'}); return 'shown'; }"
      " catch (e) { return String(e); }");
  ASSERT_TRUE(r["ok"].is_string()) << r.dump();
  EXPECT_TRUE(r["ok"].get<std::string>().starts_with("cannot show the notification: ")) << r.dump();
}

}  // namespace
