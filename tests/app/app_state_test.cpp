#include "app/app_state.hpp"

#include <stdexcept>

#include <gtest/gtest.h>

#include "app/commands.hpp"

using b2::app::AppState;

namespace {
void poison(b2::platform::PoisonableLock<std::filesystem::path>& lock) {
  try {
    (void)lock.with([](std::filesystem::path&) -> int { throw std::runtime_error("holder failed"); });
  } catch (const std::runtime_error&) {
  }
}
}  // namespace

TEST(AppState, StartsWithTheFolderAndNoPass) {
  AppState s("/games/app");
  EXPECT_EQ(*s.client_path.with([](auto& p) { return p; }), "/games/app");
  EXPECT_FALSE(*s.patching.with([](bool& b) { return b; }));
}

TEST(AppState, AHolderThatThrowsPoisonsTheLockForEveryUser) {
  AppState s("/nonexistent-b2-folder");
  poison(s.client_path);
  ASSERT_TRUE(s.client_path.poisoned());
  EXPECT_FALSE(s.patching.poisoned());  // the two locks are independent

  b2::app::CommandEnv env;
  env.state = &s;
  env.has_pending_updates = [](const std::filesystem::path&) -> b2::Result<bool> { return true; };
  bool pass_ran = false;
  env.run_patch = [&](b2::shell::App*, const std::filesystem::path&) -> b2::Result<b2::app::PatchResult> {
    pass_ran = true;
    return b2::app::PatchResult{};
  };
  const std::string poisoned = "poisoned lock: another task failed inside";
  EXPECT_EQ(b2::app::launch_game_command(env, false).error(), poisoned);
  EXPECT_EQ(b2::app::launch_config_command(env).error(), poisoned);
  EXPECT_EQ(b2::app::has_pending_updates_command(env).error(), poisoned);
  EXPECT_FALSE(b2::app::is_game_installed_command(env));
  EXPECT_FALSE(b2::app::is_game_running_command(env));

  // start_patching claims the flag, finds the folder lock poisoned, and
  // leaves the flag cleared for the next call.
  EXPECT_EQ(b2::app::start_patching(nullptr, env).error(), poisoned);
  EXPECT_FALSE(pass_ran);
  EXPECT_FALSE(*s.patching.with([](bool& b) { return b; }));
}

TEST(AppState, APoisonedFlagLockRefusesThePass) {
  AppState s("/x");
  try {
    (void)s.patching.with([](bool&) -> int { throw std::runtime_error("x"); });
  } catch (...) {
  }
  b2::app::CommandEnv env;
  env.state = &s;
  env.run_patch = [](b2::shell::App*, const std::filesystem::path&) -> b2::Result<b2::app::PatchResult> {
    ADD_FAILURE() << "no pass may run";
    return b2::app::PatchResult{};
  };
  EXPECT_EQ(b2::app::start_patching(nullptr, env).error(), "poisoned lock: another task failed inside");
}
