#include "app/glib_log.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include "kit/log_capture.hpp"

namespace {

TEST(GlibRouting, DomainsGetTargetsOfTheirOwn) {
  EXPECT_EQ(b2::app::glib_target(nullptr), "glib");
  EXPECT_EQ(b2::app::glib_target("GLib-GIO"), "glib");
  EXPECT_EQ(b2::app::glib_target("Gtk"), "gtk");
  EXPECT_EQ(b2::app::glib_target("Gdk"), "gtk");
  EXPECT_EQ(b2::app::glib_target("WebKit"), "webkit");
  EXPECT_EQ(b2::app::glib_target("libnotify"), "glib::libnotify");
}

TEST(GlibRouting, WarningsReachTheFacade) {
  b2::test::LogCapture logs;
  b2::app::route_glib_messages();
  g_log("Gtk", G_LOG_LEVEL_WARNING, "widget %s is odd", "w1");
  g_log("WebKit", G_LOG_LEVEL_MESSAGE, "hello");
  EXPECT_NE(logs.text().find("[gtk][WARN] widget w1 is odd\n"), std::string::npos) << logs.text();
  EXPECT_NE(logs.text().find("[webkit][INFO] hello\n"), std::string::npos) << logs.text();
}

}  // namespace
