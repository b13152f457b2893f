// Every command called from a real window's page, through the shell's
// channel and the program's dispatcher.
#include <fstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "../shell/harness.hpp"
#include "app/commands.hpp"
#include "kit/mirror_server.hpp"
#include "net/mirrors.hpp"
#include "patcher/progress.hpp"

namespace fs = std::filesystem;
using b2::test::Json;

namespace {

struct Window : ::testing::Test {
  b2::test::TempDir game;
  std::unique_ptr<b2::test::MirrorServer> mirror = b2::test::MirrorServer::start({});
  std::unique_ptr<b2::app::AppState> state;
  b2::app::CommandEnv env;
  std::unique_ptr<b2::test::Harness> h;

  void SetUp() override {
    const std::string base = mirror->base_url();
    b2::net::test_hooks::set_mirror_bases({base + "m1/", base + "m2/", base + "m3/"});
    mirror->set_body("/m1/files.json", "[]");
    mirror->set_body("/m1/files_delete.json", "[]");
    mirror->set_body("/m1/news.json", R"({"slides_big":[],"social":{"discord":"https://example.invalid/"}})");
    state = std::make_unique<b2::app::AppState>(game.path());
    env = b2::app::production_env(*state);
    env.launch_waits = {std::chrono::milliseconds(300), std::chrono::milliseconds(100)};
    h = b2::test::start_shell([this](b2::shell::App& app, b2::shell::CommandCall& call) {
      return b2::app::dispatch_command(b2::shell::host(app), env, call);
    });
    ASSERT_TRUE(h);
  }
  void TearDown() override {
    h.reset();
    b2::net::test_hooks::reset_mirrors();
  }

  Json call(const std::string& name, const Json& args = Json::object()) {
    return h->eval("try { return {value: await window.__B2_INTERNALS__.invoke(" + Json(name).dump() + ", " +
                   args.dump() + ")}; } catch (e) { return {error: e}; }")["ok"];
  }
};

}  // namespace

TEST_F(Window, EveryCommandAnswersFromThePage) {
  EXPECT_EQ(call("get_app_version", {{"anything", 1}}), (Json{{"value", "1.2.1"}}));
  EXPECT_EQ(call("close_splashscreen"), (Json{{"value", nullptr}}));
  EXPECT_EQ(call("is_game_installed"), (Json{{"value", false}}));
  EXPECT_EQ(call("is_game_running"), (Json{{"value", false}}));
  EXPECT_EQ(call("launch_config")["error"], "Config binary not found: " + (game.path() / "config.exe").string());
  EXPECT_EQ(call("launch_game", {{"multiClient", false}})["error"],
            "Game binary not found: " + (game.path() / "Brimholt2.exe").string());

  // Xvfb offers its one screen size through XRandR.
  Json modes = call("get_available_resolutions")["value"];
  ASSERT_TRUE(modes.is_array()) << modes.dump();
  EXPECT_NE(std::find(modes.begin(), modes.end(), Json("1920x1080")), modes.end()) << modes.dump();

  EXPECT_EQ(call("fetch_news")["value"]["social"]["discord"], "https://example.invalid/");
  EXPECT_EQ(call("has_pending_updates"), (Json{{"value", false}}));

  h->eval(
      "window.got = []; await window.__B2__.event.listen('patch-progress', e => window.got.push(e.payload)); return true;");
  // As the page sees it: keys in the order of the record.
  EXPECT_EQ(h->eval("return JSON.stringify(await window.__B2_INTERNALS__.invoke('start_patching', {}))")["ok"],
            R"({"success":true,"message":"All files are up to date.","files_updated":0,"files_total":0})");
  ASSERT_TRUE(b2::test::pump_until([&] { return h->eval("return window.got.length")["ok"] == 2; }));
  Json got = h->eval("return window.got")["ok"];
  EXPECT_EQ(got[0]["status"], "checking");
  EXPECT_EQ(got[1]["status"], "complete");
}

// The page parses the engine's own text of a progress record and of the
// pass result, the bytes b2-patch prints: nothing on the way reads and
// writes them again (which would turn 1e-5 into 1e-05).
TEST_F(Window, ThePageParsesTheEnginesOwnText) {
  b2::patcher::PatchProgress record;
  record.status = "downloading";
  record.current_file = "Data/h\xc3\xa4rta.pak";
  record.files_total = 2;
  record.files_done = 1;
  record.bytes_downloaded = 1;
  record.bytes_total = 100'000;
  record.percent = 1e-5;
  const std::string record_text = b2::patcher::progress_json(record);
  ASSERT_NE(record_text.find("\"percent\":1e-5,"), std::string::npos) << record_text;
  const b2::app::PatchResult result{true, "Updated 1 of 2 files.", 1, 2};
  env.run_patch = [&](const b2::patcher::EventSink& events, const fs::path&) -> b2::Result<b2::app::PatchResult> {
    (void)b2::patcher::emit_patch_progress(events, record);
    return result;
  };

  // Whatever the page parses is kept, as the text it was.
  h->eval(
      "window.texts = []; const parse = JSON.parse;"
      "JSON.parse = function (text, reviver) {"
      "  window.texts.push(String(text));"
      "  return parse.call(JSON, text, reviver);"
      "};"
      "window.got = []; await window.__B2__.event.listen('patch-progress', e => window.got.push(e.payload));"
      "return true;");
  EXPECT_EQ(call("start_patching")["value"]["files_updated"], 1);
  ASSERT_TRUE(b2::test::pump_until([&] { return h->eval("return window.got.length")["ok"] == 1; }));
  EXPECT_EQ(h->eval("return window.got[0].percent")["ok"], 1e-5);

  const Json texts = h->eval("return window.texts")["ok"];
  ASSERT_TRUE(texts.is_array()) << texts.dump();
  auto parsed = [&](const std::string& text) {
    return std::find(texts.begin(), texts.end(), Json(text)) != texts.end();
  };
  EXPECT_TRUE(parsed(record_text)) << texts.dump();
  EXPECT_TRUE(parsed(R"({"ok":true,"value":)" + b2::patcher::patch_result_json(result) + "}")) << texts.dump();
}

TEST_F(Window, ArgumentsAreCheckedBeforeAnythingRuns) {
  std::ofstream(game.path() / "Brimholt2.exe") << "#!/bin/sh\nexit 0\n";
  for (const Json& args : {Json::object(), Json{{"multiClient", "yes"}}, Json{{"multiClient", 1}}}) {
    Json r = call("launch_game", args);
    ASSERT_TRUE(r.contains("error")) << r.dump();
    EXPECT_NE(r["error"].get<std::string>().find("multiClient"), std::string::npos) << r.dump();
    EXPECT_NE(r["error"].get<std::string>().find("launch_game"), std::string::npos) << r.dump();
  }
  // Nothing was started: the launch would have made the file executable.
  EXPECT_EQ(fs::status(game.path() / "Brimholt2.exe").permissions() & fs::perms::owner_exec, fs::perms::none);
  // A key the command does not declare changes nothing.
  std::error_code ec;
  fs::remove(game.path() / "Brimholt2.exe", ec);
  EXPECT_EQ(call("launch_game", {{"multiClient", true}, {"extra", "x"}})["error"],
            "Game binary not found: " + (game.path() / "Brimholt2.exe").string());
  EXPECT_EQ(call("Start_patching"), (Json{{"error", "command Start_patching not found"}}));
  EXPECT_EQ(call("get_app_version "), (Json{{"error", "command get_app_version  not found"}}));
}

TEST_F(Window, TwoPatchCallsAtOnceRunOnePass) {
  b2::test::Fault slow;
  slow.stall_before_head = std::chrono::milliseconds(400);
  mirror->set_fault("/m1/files.json", slow);
  Json r = h->eval(
      "const I = window.__B2_INTERNALS__;"
      "const one = I.invoke('start_patching', {}).then(v => v.message, e => e);"
      "const two = I.invoke('start_patching', {}).then(v => v.message, e => e);"
      "return await Promise.all([one, two]);")["ok"];
  ASSERT_TRUE(r.is_array()) << r.dump();
  std::vector<std::string> answers = {r[0], r[1]};
  std::sort(answers.begin(), answers.end());
  EXPECT_EQ(answers, (std::vector<std::string>{"All files are up to date.", "Patching already in progress."}));
  EXPECT_EQ(mirror->count("/m1/files.json"), 1u);
}

TEST_F(Window, PoisonedLocksAnswerWithTheirTextOrFalse) {
  auto poison = [](auto& lock) {
    try {
      (void)lock.with([](auto&) -> int { throw std::runtime_error("holder failed"); });
    } catch (const std::runtime_error&) {
    }
  };
  // Installed, but a poisoned folder lock answers false without looking.
  std::ofstream(game.path() / "Brimholt2.exe") << "x";
  poison(state->client_path);
  const Json poisoned = {{"error", "poisoned lock: another task failed inside"}};
  EXPECT_EQ(call("launch_game", {{"multiClient", false}}), poisoned);
  EXPECT_EQ(call("launch_config"), poisoned);
  EXPECT_EQ(call("has_pending_updates"), poisoned);
  EXPECT_EQ(call("start_patching"), poisoned);
  EXPECT_EQ(call("is_game_running"), (Json{{"value", false}}));
  EXPECT_EQ(call("is_game_installed"), (Json{{"value", false}}));
  // The arguments are read before the lock is taken.
  Json r = call("launch_game");
  ASSERT_TRUE(r.contains("error")) << r.dump();
  EXPECT_NE(r["error"].get<std::string>().find("multiClient"), std::string::npos) << r.dump();
  // Commands that use no state still answer.
  EXPECT_EQ(call("get_app_version"), (Json{{"value", "1.2.1"}}));

  poison(state->patching);
  EXPECT_EQ(call("start_patching"), poisoned);
  EXPECT_EQ(mirror->count("/m1/files.json"), 0u);
}

// "close_splashscreen" shows and focuses "main" but never restores it: a
// minimised window stays minimised; one behind another window comes forward.
TEST_F(Window, CloseSplashscreenFocusesMainWithoutRestoringIt) {
  GtkWidget* win = b2::shell::native_window(h->main());
  auto iconified = [&] { return (gdk_window_get_state(gtk_widget_get_window(win)) & GDK_WINDOW_STATE_ICONIFIED) != 0; };
  ASSERT_TRUE(b2::shell::minimize(h->main()));
  ASSERT_TRUE(b2::test::pump_until(iconified));
  b2::app::close_splashscreen(b2::shell::host(*h->app));
  b2::test::pump_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(iconified());

  ASSERT_TRUE(b2::shell::unminimize(h->main()));
  ASSERT_TRUE(b2::test::pump_until([&] { return !iconified(); }));
  GtkWidget* other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_show_all(other);
  gtk_window_present(GTK_WINDOW(other));
  ASSERT_TRUE(b2::test::pump_until([&] { return gtk_window_is_active(GTK_WINDOW(other)); }));
  b2::app::close_splashscreen(b2::shell::host(*h->app));
  EXPECT_TRUE(b2::test::pump_until([&] { return gtk_window_is_active(GTK_WINDOW(win)); }));
  EXPECT_FALSE(iconified());
  gtk_widget_destroy(other);
}
