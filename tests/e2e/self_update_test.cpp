// The launcher updates itself: a newer version, signed with the build's
// development key, is published on the mirror as the self-updater's
// document; the page shows the update's progress, the launcher installs it
// over itself and starts again as the new version.
//
// It needs the build's update publisher (the target b2-make-update); until
// the build has one the case is skipped.
#include <gtest/gtest.h>

#include <fstream>

#include "world.hpp"

namespace b2::e2e {
namespace {

TEST(SelfUpdate, ASignedUpdateOnTheMirrorIsInstalledAndTheLauncherRestartsAsIt) {
  B2_E2E_NEEDS_PAGE();
  if (std::string(B2_E2E_UPDATE_TOOL).empty()) GTEST_SKIP() << "the build has no update publisher (b2-make-update)";
  World w({});
  ASSERT_TRUE(w.ready()) << w.error;

  // The update: the installed program itself, announced as 1.3.0. The
  // publisher signs it with the development key and writes
  // update/linux-x86_64.json with the download address on mirror 1.
  const std::string base = std::string(B2_E2E_MIRROR_BASES).substr(0, std::string(B2_E2E_MIRROR_BASES).find('|'));
  const int rc = run({B2_E2E_UPDATE_TOOL, "--version", "1.3.0", "--key", B2_E2E_DEV_KEY, "--base-url", base,
                      (w.player->install / "Brimholt2").string(), w.tree.string()},
                     clean_environment(), w.work.path() / "update.log");
  ASSERT_EQ(rc, 0) << "b2-make-update failed";
  ASSERT_TRUE(fs::exists(w.tree / "update" / "linux-x86_64.json"));

  auto s = w.start();
  ASSERT_TRUE(s->ok());
  EXPECT_TRUE(s->wait_text({"Se actualizează launcher-ul la v1.3.0..."}, 60s)) << s->page_text();
  s->screenshot("launcher-updating");
  // The restarted launcher is the driver's window no more; its log tells.
  EXPECT_TRUE(wait_for(
      [&] {
        std::ifstream in(w.player->install / "patcher.log");
        const std::string log{std::istreambuf_iterator<char>(in), {}};
        return log.find("Self-update: install complete, relaunching") != std::string::npos;
      },
      60s));
}

}  // namespace
}  // namespace b2::e2e
