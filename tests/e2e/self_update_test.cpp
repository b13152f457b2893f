// The launcher updates itself: its next release (the same program with the
// version 1.3.0), signed with the build's development key, is published on
// the mirror by b2-publish-update; the page shows the update's progress, the
// launcher installs it over itself and starts again as the new version.
// Without the publisher in the build the case is skipped.
#include <gtest/gtest.h>

#include <fstream>

#include "world.hpp"

namespace b2::e2e {
namespace {

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::size_t count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

TEST(SelfUpdate, ASignedUpdateOnTheMirrorIsInstalledAndTheLauncherRestartsAsIt) {
  World w({});
  ASSERT_TRUE(w.ready()) << w.error;
  const int rc = run({B2_E2E_UPDATE_TOOL, "--key", B2_E2E_DEV_KEY, "--version", "1.3.0", "--notes", "The next release",
                      B2_E2E_NEXT_LAUNCHER, w.tree.string()},
                     clean_environment(), w.work.path() / "publish-update.log");
  ASSERT_EQ(rc, 0) << read_all(w.work.path() / "publish-update.log");
  ASSERT_TRUE(fs::exists(w.tree / "update" / "linux-x86_64.json"));

  const fs::path exe = w.player->install / "Brimholt2";
  auto s = w.start();
  ASSERT_TRUE(s->ok());
  // A first start speaks Romanian.
  EXPECT_TRUE(s->wait_text({"Se actualizează launcher-ul la v1.3.0..."}, 60s)) << s->page_text();
  s->screenshot("launcher-updating");

  // Installed over itself, and started again from the new file.
  const std::string next = read_all(B2_E2E_NEXT_LAUNCHER);
  EXPECT_TRUE(wait_for([&] { return read_all(exe) == next; }, 60s)) << "the update was not installed";
  const fs::path log = w.player->install / "patcher.log";
  EXPECT_TRUE(wait_for([&] { return count(read_all(log), "Self-update: install complete, relaunching") == 1; }, 60s));
  EXPECT_TRUE(wait_for([&] { return count(read_all(log), "Launcher v") >= 2 && program_running(exe); }, 60s))
      << read_all(log);
  s->screenshot("restarted-as-the-new-version");
  // The new version finds nothing newer and patches the game.
  EXPECT_TRUE(wait_for([&] { return folder_differs_from_manifest(w.player->game, w.manifest()).empty(); }, 90s));
  EXPECT_EQ(count(read_all(log), "Self-update: install complete, relaunching"), 1u);
}

}  // namespace
}  // namespace b2::e2e
