/*
 * Sets up one scenario in order of need: published game tree, private screen, mirrors serving the
 * tree, installed player, then the driver. A standard exception or a reported failure on the way
 * ends in error, so a test checks ready() before using the members, some of which may still be
 * null. Both kinds of start run the program installed here, while republish() changes the tree
 * under the running mirrors.
 */
#include "world.hpp"

#include <fstream>

namespace b2::e2e {

World::World(const WorldOptions& o) {
  clear_shots();  // a test's pictures are those of its last run
  tree = work.path() / "mirror";
  try {
    GameRelease::publish(o.release, work.path(), tree);
    // Xvfb now and then fails to compile its keymap when many start at once.
    for (int attempt = 0; attempt < 3 && !screen; ++attempt) {
      screen = Screen::start(o.width, o.height, o.window_manager, o.compositing);
    }
    if (!screen) {
      error = "Xvfb did not start";
      return;
    }
    mirrors = Mirrors::start(tree);
    player = std::make_unique<Player>(screen->display);
    error = player->install_launcher();
    if (!error.empty()) return;
    // Built from the player's environment, so the player has to exist and be installed first.
    driver = std::make_unique<Driver>(player->env);
    if (driver->process.pid <= 0) error = "WebKitWebDriver did not start";
  } catch (const std::exception& e) {
    error = e.what();
  }
}

// The player is null when setup stopped early. Members then go in reverse order of declaration, so
// the work folder outlasts the mirrors and the screen.
World::~World() {
  if (player) {
    player->stop_stand_ins();
    driver.reset();
    stop_program(player->install / "Brimholt2");
  }
}

void World::republish(const GameRelease& release) {
  // Published beside the served tree, then swapped in, as an upload would.
  const fs::path next = work.path() / "next";
  GameRelease::publish(release, work.path() / "next-work", next);
  const fs::path old = work.path() / "old";
  // A rename onto a folder with content fails, so what an earlier republish left here goes first.
  fs::remove_all(old);
  fs::rename(tree, old);
  // The tree keeps its path, so manifest() stays valid, but files a test added to the former tree
  // are not carried over.
  fs::rename(next, tree);
}

// The wait's result is ignored: after 20 seconds the session is created anyway, and the caller
// checks ok().
std::unique_ptr<Session> World::start() {
  // A launcher still closing would take the new start as a second one.
  wait_for([&] { return !program_running(player->install / "Brimholt2"); }, 20s);
  auto s = std::make_unique<Session>(*driver, player->install / "Brimholt2", shots());
  s->display = screen->display;
  return s;
}

int World::start_again() {
  std::vector<std::string> env = player->env;
  return run({(player->install / "Brimholt2").string()}, env, work.path() / "second-start.log");
}

// Needs a running test, as current_test_info() is null outside one.
fs::path World::shots() const {
  const auto* info = testing::UnitTest::GetInstance()->current_test_info();
  return fs::path(B2_E2E_ARTIFACTS) / (std::string(info->test_suite_name()) + "." + info->name());
}

void World::clear_shots() {
  // The error code keeps a failed removal from throwing, since the constructor calls this outside
  // its try block.
  std::error_code ec;
  fs::remove_all(shots(), ec);
}

// Titles come both as plain strings and per language; two big slides and one small give the three
// dots the news scenario expects.
std::string suite_news(const std::string& picture_url) {
  const nlohmann::json news = {
      {"slides_big", nlohmann::json::array({{{"title", {{"en", "Season of the Tides"}, {"ro", "Sezonul Mareelor"}}},
                                             {"tag", {{"en", "Update"}, {"ro", "Actualizare"}}},
                                             {"description", {{"en", "New coastal maps and a rebalanced fleet."}}},
                                             {"url", "https://example.invalid/tides"},
                                             {"image", picture_url},
                                             {"date", "2026-12-20"}},
                                            {{"title", "Server maintenance"},
                                             {"tag", "Notice"},
                                             {"description", "The realms rest on Tuesday morning."},
                                             {"url", "https://example.invalid/maintenance"},
                                             {"image", ""},
                                             {"date", "2026-12-15"}}})},
      {"slides_small", nlohmann::json::array({{{"title", {{"en", "Winter event"}, {"ro", "Evenimentul de iarnă"}}},
                                               {"description", {{"en", "Snow falls on the capital."}}},
                                               {"url", "https://example.invalid/winter"},
                                               {"date", "2026-12-10"}}})},
      {"social", {{"discord", "https://example.invalid/discord"}, {"youtube", "https://example.invalid/youtube"}}}};
  return news.dump(2);
}

}  // namespace b2::e2e
