// One player's world for a scenario: screen, mirrors with a published game,
// the installed launcher and the driver, all ended with the test.
#pragma once

#include <gtest/gtest.h>

#include "harness.hpp"

namespace b2::e2e {

struct WorldOptions {
  int width = 1920;
  int height = 1080;
  // A player's desktop: a window manager and a compositor (the window is
  // frameless and transparent; WebKit's screenshots of it wait for a
  // compositor whenever a window manager runs).
  bool window_manager = true;
  bool compositing = true;
  GameRelease release;
};

class World {
 public:
  explicit World(const WorldOptions& options);
  ~World();
  bool ready() const { return error.empty(); }
  std::string error;

  // Publishes a new release into the served tree (the mirrors see it at once).
  void republish(const GameRelease& release);
  // A session, i.e. the launcher started by the driver as a player starts it.
  std::unique_ptr<Session> start();
  // The launcher started a second time, outside the driver, as from the menu;
  // its exit code.
  int start_again();
  fs::path manifest() const { return tree / "files.json"; }
  fs::path shots() const;
  void clear_shots();

  b2::test::TempDir work;
  fs::path tree;
  std::unique_ptr<Screen> screen;
  std::unique_ptr<Mirrors> mirrors;
  std::unique_ptr<Player> player;
  std::unique_ptr<Driver> driver;
};

// A JSON text with the news the suite publishes: three slides, one with a
// picture on the mirror, and a social link.
std::string suite_news(const std::string& picture_url);

}  // namespace b2::e2e
