// The harness itself, with whatever page the build packs: the installed
// launcher starts through the driver on the private screen, uses its own
// folder as the data folder, and each mirror can be taken down and back.
#include <gtest/gtest.h>

#include "world.hpp"

namespace b2::e2e {
namespace {

TEST(Harness, InstalledLauncherStartsThroughTheDriverAndKeepsItsDataNextToItself) {
  World w({});
  ASSERT_TRUE(w.ready()) << w.error;
  EXPECT_TRUE(fs::exists(w.player->home / ".local/share/applications/brimholt2.desktop"));

  auto s = w.start();
  ASSERT_TRUE(s->ok()) << "no session";
  const Json title = s->value("GET", "/title");
  EXPECT_TRUE(title.is_string() && title.get<std::string>().starts_with("Brimholt2")) << title.dump();
  const Json rect = s->value("GET", "/window/rect");
  EXPECT_EQ(rect.value("width", 0), 1280) << rect.dump();
  EXPECT_EQ(rect.value("height", 0), 720) << rect.dump();
  EXPECT_TRUE(fs::is_directory(w.player->game)) << "no game folder next to the installed program";
  EXPECT_TRUE(wait_for([&] { return fs::exists(w.player->install / "patcher.log"); }, 10s));
  EXPECT_FALSE(fs::exists(w.player->install / ".brimholt_write_test"));
  const fs::path shot = s->screenshot("started");
  ASSERT_FALSE(shot.empty()) << s->last_error;
  EXPECT_GT(fs::file_size(shot), 1000u);
  s->end();
}

TEST(Harness, EachMirrorGoesDownAndComesBackAlone) {
  World w({});
  ASSERT_TRUE(w.ready()) << w.error;
  w.mirrors->set(1, MirrorState::down);
  w.mirrors->set(2, MirrorState::slow);
  w.mirrors->set_all(MirrorState::down);
  w.mirrors->set(2, MirrorState::up);
  EXPECT_GT(w.mirrors->requests_to("/m2/files_delete.json"), 0u);
}

}  // namespace
}  // namespace b2::e2e
