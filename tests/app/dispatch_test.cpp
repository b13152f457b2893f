// The dispatcher against a recording host: what the commands ask of the
// windows, with no window system (the same suite runs in the Windows build).
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/commands.hpp"
#include "patcher/progress.hpp"

namespace {

using b2::shell::Json;

struct RecordingHost final : b2::shell::Host {
  std::mutex mutex;
  std::vector<std::string> seen;  // guarded by mutex
  std::vector<b2::shell::Monitor> screens;

  void note(std::string what) {
    std::lock_guard lock(mutex);
    seen.push_back(std::move(what));
  }
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex);
    return seen;
  }
  void emit_json(std::string_view event, std::string payload_json) override {
    note("emit " + std::string(event) + " " + payload_json);
  }
  void close_window(std::string_view label) override { note("close " + std::string(label)); }
  void show_window(std::string_view label) override { note("show " + std::string(label)); }
  void focus_window(std::string_view label) override { note("focus " + std::string(label)); }
  std::vector<b2::shell::Monitor> monitors() override { return screens; }
};

struct Answer {
  bool ok = false;
  std::string json;
};

// One call through the dispatcher; `answer` waits for its reply, from
// whichever thread gives it. The promise lives as long as the last copy of
// the reply, which may be a task's.
struct Call {
  std::shared_ptr<std::promise<Answer>> promise = std::make_shared<std::promise<Answer>>();
  std::future<Answer> future = promise->get_future();
  b2::shell::CommandCall call;

  Call(std::string name, Json args) {
    call.name = name;
    call.args = std::move(args);
    call.reply = b2::shell::make_reply(std::move(name), [p = promise](bool ok, std::string json) {
      p->set_value({ok, std::move(json)});
    });
  }
  Answer answer() {
    // A bound for a broken dispatcher, not a pause: a good one answers at once.
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return {false, "no answer"};
    return future.get();
  }
};

struct Dispatch : ::testing::Test {
  RecordingHost host;
  b2::app::AppState state{"/no-such-b2-folder/app"};
  b2::app::CommandEnv env;

  void SetUp() override { env.state = &state; }

  // Dispatches and waits for the answer; a name that is no command leaves
  // the reply unanswered and gives nothing.
  std::optional<Answer> run(const std::string& name, const Json& args = Json::object()) {
    Call c(name, args);
    if (!b2::app::dispatch_command(host, env, c.call)) {
      EXPECT_FALSE(c.call.reply.answered()) << name;
      c.call.reply.state->deliver = nullptr;  // the shell gives its own text
      return std::nullopt;
    }
    c.call.reply = {};  // as the shell lets go of its copy
    return c.answer();
  }
};

TEST_F(Dispatch, CloseSplashscreenClosesItThenShowsAndFocusesMain) {
  auto a = run("close_splashscreen");
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->ok);
  EXPECT_EQ(a->json, "null");
  EXPECT_EQ(host.calls(), (std::vector<std::string>{"close splashscreen", "show main", "focus main"}));
}

TEST_F(Dispatch, APassSendsItsEventsToTheHostAsTheEngineWroteThem) {
  b2::patcher::PatchProgress record;
  record.status = "downloading";
  record.files_total = 2;
  record.percent = 1e-5;
  const std::string record_text = b2::patcher::progress_json(record);
  env.run_patch = [&](const b2::patcher::EventSink& events,
                      const std::filesystem::path& folder) -> b2::Result<b2::app::PatchResult> {
    EXPECT_EQ(folder, "/no-such-b2-folder/app");
    (void)b2::patcher::emit_patch_progress(events, record);
    return b2::app::PatchResult{true, "Updated 1 of 2 files.", 1, 2};
  };
  auto a = run("start_patching");
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->ok) << a->json;
  EXPECT_EQ(a->json, R"({"success":true,"message":"Updated 1 of 2 files.","files_updated":1,"files_total":2})");
  EXPECT_EQ(host.calls(), (std::vector<std::string>{"emit patch-progress " + record_text}));
  EXPECT_FALSE(*state.patching.with([](bool& b) { return b; }));
}

TEST_F(Dispatch, TheDisplaySizesSeamIsAskedWithTheHost) {
  b2::shell::Host* asked = nullptr;
  env.available_resolutions = [&](b2::shell::Host& h) {
    asked = &h;
    return std::vector<std::string>{"1920x1080", "800x600"};
  };
  auto a = run("get_available_resolutions");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->json, R"(["1920x1080","800x600"])");
  EXPECT_EQ(asked, &host);
}

TEST_F(Dispatch, AnswersThatNeedNoWindow) {
  struct Case {
    std::string name;
    Json args;
    bool ok;
    std::string json;
  };
  const std::string no_game =
      Json("Game binary not found: " + (std::filesystem::path("/no-such-b2-folder/app") / "Brimholt2.exe").string())
          .dump();
  const std::string missing = Json(
                                  "invalid args `multiClient` for command `launch_game`: command launch_game missing "
                                  "required key multiClient")
                                  .dump();
  const Case cases[] = {
      {"get_app_version", {{"anything", 1}}, true, "\"1.2.1\""},
      {"is_game_installed", Json::object(), true, "false"},
      {"is_game_running", Json::object(), true, "false"},
      {"launch_game", {{"multiClient", false}}, false, no_game},
      {"launch_game", Json::object(), false, missing},
      {"launch_game",
       {{"multiClient", "yes"}},
       false,
       Json("invalid args `multiClient` for command `launch_game`: invalid type: string, expected a boolean").dump()},
  };
  for (const auto& c : cases) {
    auto a = run(c.name, c.args);
    ASSERT_TRUE(a) << c.name;
    EXPECT_EQ(a->ok, c.ok) << c.name << " " << c.args.dump();
    EXPECT_EQ(a->json, c.json) << c.name << " " << c.args.dump();
  }
  EXPECT_TRUE(host.calls().empty());
}

TEST_F(Dispatch, ANameThatIsNoCommandIsLeftToTheShell) {
  for (std::string name : {"Start_patching", "get_app_version ", "", "window|close"}) EXPECT_FALSE(run(name)) << name;
  EXPECT_TRUE(host.calls().empty());
}

}  // namespace
