/*
 * Drives start_patching with a replaceable run_patch, so no mirror or file is touched. The calls
 * share one AppState whose patching flag lets a single pass run at a time; the tests hold a pass
 * open, let one fail and let one throw, and check that the flag is free again afterwards. What was
 * logged on the way is read back through LogCapture.
 */
#include <atomic>
#include <latch>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/commands.hpp"
#include "kit/log_capture.hpp"
#include "platform/runtime.hpp"

using namespace b2;
using app::PatchResult;
using test::LogCapture;

TEST(PatchResult, CompactJsonInKeyOrder) {
  // The quotes inside the message show that text is escaped, and the whole-string comparison fixes
  // both the key order and the absence of spaces.
  EXPECT_EQ(app::patch_result_value({true, "Updated 2 of \"3\" files.", 2, 3}).dump(),
            R"({"success":true,"message":"Updated 2 of \"3\" files.","files_updated":2,"files_total":3})");
}

TEST(StartPatching, TwoCallsAtOnceRunOnePass) {
  LogCapture logs;
  app::AppState state("/games/app");
  std::latch pass_started(1);
  // Keeps the first pass inside run_patch until the second call has been refused. It stays true
  // afterwards, so the later pass returns without waiting.
  std::atomic<bool> release{false};
  std::atomic<int> passes{0};
  app::CommandEnv env;
  env.state = &state;
  env.run_patch = [&](shell::App*, const std::filesystem::path& folder) -> Result<PatchResult> {
    EXPECT_EQ(folder, "/games/app");
    ++passes;
    pass_started.count_down();
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return PatchResult{true, "All files are up to date.", 0, 5};
  };
  auto first = rt::spawn([&] { return app::start_patching(nullptr, env); });
  // Once the latch opens, the first call is inside its pass, so the second call is certain to
  // overlap with it.
  pass_started.wait();
  auto second = app::start_patching(nullptr, env);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "Patching already in progress.");
  release = true;
  ASSERT_TRUE(first.wait().has_value());
  // Two results are nested here: the outer one tells whether the task threw, the inner one is what
  // start_patching returned.
  ASSERT_TRUE(first.wait()->has_value());
  EXPECT_EQ((*first.wait())->files_total, 5u);
  EXPECT_EQ(passes.load(), 1);

  const std::string text = logs.text();
  auto at = [&](const std::string& s) { return text.find(s); };
  EXPECT_NE(at("[app_lib][WARN] start_patching: already in progress"), std::string::npos);
  // The positions of the first matches are compared, which checks the order of the messages and
  // not just their presence.
  EXPECT_LT(at("[app_lib][INFO] start_patching invoked"), at("start_patching: client_path = /games/app"));
  EXPECT_LT(at("start_patching: client_path = /games/app"), at("start_patching: result ok=true"));

  // The flag was cleared: a new call runs a new pass.
  EXPECT_TRUE(app::start_patching(nullptr, env).has_value());
  EXPECT_EQ(passes.load(), 2);
}

TEST(StartPatching, AFailedOrThrowingPassClearsTheFlag) {
  LogCapture logs;
  app::AppState state("/g");
  app::CommandEnv env;
  env.state = &state;
  env.run_patch = [](shell::App*, const std::filesystem::path&) -> Result<PatchResult> {
    return fail("Failed to reach any of 3 patch mirror(s).");
  };
  auto r = app::start_patching(nullptr, env);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to reach any of 3 patch mirror(s).");
  EXPECT_NE(logs.text().find("start_patching: result ok=false"), std::string::npos);

  env.run_patch = [](shell::App*, const std::filesystem::path&) -> Result<PatchResult> {
    throw std::runtime_error("inside the pass");
  };
  // This also proves that the failed pass released the flag: had it stayed set, the call would
  // return "already in progress" and nothing would be thrown.
  EXPECT_THROW((void)app::start_patching(nullptr, env), std::runtime_error);
  EXPECT_FALSE(*state.patching.with([](bool& b) { return b; }));
}
