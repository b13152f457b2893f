/*
 * Pins the fixed values of the program's configuration: identity, window, update endpoints, icon
 * and script interfaces. The contexts are built afresh in the tests that need one, with an empty
 * asset table where assets play no part.
 */
#include <gtest/gtest.h>

#include "b2/build_config.hpp"
#include "config/app_config.hpp"
#include "config/embedded_assets.hpp"

namespace {

TEST(AppConfig, IdentityAndPackage) {
  auto ctx = b2::config::build_app_context(b2::config::EMBEDDED_ASSETS);
  EXPECT_EQ(ctx.identity.product_name, "Brimholt2");
  EXPECT_EQ(ctx.identity.version, "1.2.1");
  EXPECT_EQ(ctx.identity.identifier, "com.brimholt2.launcher");
  EXPECT_EQ(ctx.package.name, "Brimholt2");
  EXPECT_EQ(ctx.package.version_text, "1.2.1");
  EXPECT_EQ(ctx.package.version.major, 1);
  EXPECT_EQ(ctx.package.version.minor, 2);
  EXPECT_EQ(ctx.package.version.patch, 1);
  // Equal addresses show that the context refers to the embedded table and holds no copy of its
  // entries.
  EXPECT_EQ(ctx.assets.entries.data(), b2::config::EMBEDDED_ASSETS.entries.data());
}

TEST(AppConfig, TheOneWindowIsFixedAt1280x720) {
  auto ctx = b2::config::build_app_context({});
  ASSERT_EQ(ctx.windows.size(), 1u);
  const auto& w = ctx.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Brimholt2");
  EXPECT_EQ(w.width, 1280);
  EXPECT_EQ(w.height, 720);
  // Minimum and maximum equal the initial size, so the limits leave exactly one size.
  EXPECT_EQ(w.min_width, 1280);
  EXPECT_EQ(w.min_height, 720);
  EXPECT_EQ(w.max_width, 1280);
  EXPECT_EQ(w.max_height, 720);
  EXPECT_FALSE(w.resizable);
  EXPECT_FALSE(w.decorations);
  EXPECT_TRUE(w.transparent);
  EXPECT_TRUE(w.center && w.visible && w.focus && w.create);
  EXPECT_FALSE(w.skip_taskbar || w.zoom_hotkeys || w.incognito || w.fullscreen || w.maximized);
  EXPECT_TRUE(w.drag_drop);
}

TEST(AppConfig, UpdaterAsksTheThreeMirrorsInOrder) {
  auto ctx = b2::config::build_app_context({});
  ASSERT_EQ(ctx.updater.endpoints.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    // The bases have to end in a slash, as "update/" is appended directly. The placeholders stay
    // unexpanded in the endpoint; their values are the separate target and arch fields checked
    // below.
    EXPECT_EQ(ctx.updater.endpoints[i], std::string(b2::build::kMirrorBases[i]) + "update/{{target}}-{{arch}}.json");
  }
  EXPECT_EQ(ctx.updater.pubkey, b2::build::kUpdaterPubkey);
  EXPECT_EQ(ctx.updater.target, "linux");
  EXPECT_EQ(ctx.updater.arch, "x86_64");
}

TEST(AppConfig, DefaultIconIs32x32Opaque) {
  auto icon = b2::config::default_window_icon();
  EXPECT_EQ(icon.width, 32);
  EXPECT_EQ(icon.height, 32);
  // 32 x 32 pixels of 4 bytes make 4096. Alpha is the fourth byte of each pixel, hence the start
  // at 3 and the step of 4.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  for (std::size_t i = 3; i < icon.rgba.size(); i += 4) ASSERT_EQ(icon.rgba[i], 255);
}

TEST(AppConfig, ScriptInterfacesInOrder) {
  auto ctx = b2::config::build_app_context({});
  // Comparing whole lists fixes both content and order, so an added interface has to be entered
  // here at its place.
  EXPECT_EQ(ctx.script_facilities,
            (std::vector<std::string>{"dialog", "log", "notification", "process", "shell", "updater"}));
}

}  // namespace
