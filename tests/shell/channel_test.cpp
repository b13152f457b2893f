/*
 * Starts a shell, runs script in its page through the harness and compares the JSON that comes
 * back. Calls travel from invoke() in the page to test_dispatcher, whose reply settles the page's
 * promise; events travel the other way, from emit() to the page's listeners. Page and program run
 * asynchronously, so a test that expects an event or a window change pumps the event loop until it
 * shows, and registers its listener before anything is sent.
 */
#include <gmock/gmock.h>

#include <thread>

#include "harness.hpp"
#include "kit/log_capture.hpp"

namespace {

using b2::test::Json;
using b2::test::pump_until;
using b2::test::start_shell;
using testing::HasSubstr;

// The program side of the round trips: a synchronous, a failing, a late
// (worker-thread) and a forgetful command.
bool test_dispatcher(b2::shell::App&, b2::shell::CommandCall& call) {
  // The return value tells only whether the name is known. False makes the shell reject the call
  // as not found; after true, the answer is up to the reply.
  if (call.name == "echo") {
    call.reply.resolve(call.args);
  } else if (call.name == "fail") {
    call.reply.reject("Game binary not found: nowhere");
  } else if (call.name == "later") {
    // The detached thread holds its own copies of the reply and the number, since it runs on after
    // this function has returned and `call` is only a reference.
    std::thread([reply = call.reply, n = call.args.value("n", 0)] {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      reply.resolve(n * 2);
    }).detach();
  } else if (call.name == "forget") {
    // Known, but the answer channel is dropped.
  } else if (call.name == "throws") {
    throw std::runtime_error("bad state");
  } else {
    return false;
  }
  return true;
}

// Catching the rejection turns it into an ordinary value, so a test compares {value: ...} or
// {error: ...} and the evaluation itself succeeds either way.
const char* kCall =
    "try { return {value: await window.__B2_INTERNALS__.invoke(name, args)}; } catch (e) { return {error: e}; }";

Json call(b2::test::Harness& h, const std::string& name, const Json& args = Json::object()) {
  // Name and arguments are written as JSON literals, so a quote inside them, as in é"x, is escaped
  // and cannot end the script's string early.
  const std::string body = "const name = " + Json(name).dump() + "; const args = " + args.dump() + "; " + kCall;
  return h.eval(body)["ok"];
}

TEST(Channel, TheShellInterfaceIsPresentAtDocumentStart) {
  auto h = start_shell(test_dispatcher);
  ASSERT_TRUE(h);
  auto r = h->eval(
      "return [typeof window.__B2_INTERNALS__.invoke, typeof window.__B2__.event.listen, window.__B2_INTERNALS__.metadata.window];");
  EXPECT_EQ(r["ok"], (Json{"function", "function", "main"}));
}

TEST(Channel, CommandsResolveAndReject) {
  auto h = start_shell(test_dispatcher);
  ASSERT_TRUE(h);
  auto echoed = call(*h, "echo", {{"multiClient", true}, {"text", "é\"x"}});
  EXPECT_EQ(echoed["value"]["multiClient"], true);
  EXPECT_EQ(echoed["value"]["text"], "é\"x");
  EXPECT_EQ(call(*h, "fail"), (Json{{"error", "Game binary not found: nowhere"}}));
  EXPECT_EQ(call(*h, "later", {{"n", 21}}), (Json{{"value", 42}}));
  // Dropping the reply unanswered still settles the call, so the page does not wait forever.
  EXPECT_EQ(call(*h, "forget"), (Json{{"error", "command forget ended without an answer"}}));
  EXPECT_EQ(call(*h, "nope"), (Json{{"error", "command nope not found"}}));
  // Command names are matched with their case.
  EXPECT_EQ(call(*h, "ECHO"), (Json{{"error", "command ECHO not found"}}));
  EXPECT_EQ(call(*h, "throws"), (Json{{"error", "command throws failed: bad state"}}));
}

TEST(Channel, WithoutADispatcherEveryCommandIsUnknown) {
  auto h = start_shell();
  ASSERT_TRUE(h);
  EXPECT_EQ(call(*h, "start_patching"), (Json{{"error", "command start_patching not found"}}));
}

TEST(Channel, ManyOverlappingCallsEachAnsweredOnce) {
  auto h = start_shell(test_dispatcher);
  ASSERT_TRUE(h);
  // Even numbers are answered at once with {n: i}, odd ones later from a thread with 2i, and
  // then() brings both to 2i. For i = 3 the worker returns 6, so a result that reached the wrong
  // call would break the comparison.
  auto r = h->eval(
      "const I = window.__B2_INTERNALS__; const ps = [];"
      "for (let i = 0; i < 200; i++) ps.push(I.invoke(i % 2 ? 'later' : 'echo', {n: i}).then(v => typeof v === 'number' ? v : v.n * 2));"
      "const out = await Promise.all(ps); return out.every((v, i) => v === i * 2);");
  EXPECT_EQ(r["ok"], true);
}

TEST(Channel, AnEventFromAWorkerThreadReachesThePage) {
  auto h = start_shell(test_dispatcher);
  ASSERT_TRUE(h);
  h->eval(
      "window.got = []; await window.__B2__.event.listen('patch-progress', e => window.got.push(e.payload)); return true;");
  // The thread is joined, so both events have been sent before the page is asked. Nobody listens
  // for the second, which must not add to the list.
  std::thread([app = h->app.get()] {
    b2::shell::emit(*app, "patch-progress", Json{{"phase", "downloading"}, {"percent", 12.5}});
    b2::shell::emit(*app, "other-event", 1);
  }).join();
  Json got;
  ASSERT_TRUE(pump_until([&] {
    got = h->eval("return window.got;")["ok"];
    return got.size() == 1;
  }));
  EXPECT_EQ(got[0]["phase"], "downloading");
  EXPECT_EQ(got[0]["percent"], 12.5);
}

TEST(Channel, UnlistenStopsTheEvent) {
  auto h = start_shell(test_dispatcher);
  ASSERT_TRUE(h);
  h->eval(
      "window.n = 0; const off = await window.__B2__.event.listen('app-reactivated', () => window.n++); window.off = off; return true;");
  b2::shell::emit(*h->app, "app-reactivated", nullptr);
  // The first event has to be counted before the listener goes, or the final 1 would prove
  // nothing.
  ASSERT_TRUE(pump_until([&] { return h->eval("return window.n;")["ok"] == 1; }));
  h->eval("await window.off(); return true;");
  b2::shell::emit(*h->app, "app-reactivated", nullptr);
  // An event that must not arrive cannot be waited for, so a stray one gets 200 ms to show itself.
  b2::test::pump_for(std::chrono::milliseconds(200));
  EXPECT_EQ(h->eval("return window.n;")["ok"], 1);
}

// An event's text is data: what is not JSON reaches no listener and is
// never run, and JSON reaches the listeners as it was written.
TEST(Channel, EventTextIsParsedNeverRun) {
  auto h = start_shell(test_dispatcher);
  ASSERT_TRUE(h);
  h->eval(
      "window.got = []; window.ran = false;"
      "await window.__B2__.event.listen('x', e => window.got.push(e.payload)); return true;");
  // Valid as script but not as JSON: evaluating it would set window.ran.
  b2::shell::emit_json(*h->app, "x", "(window.ran = true)");
  b2::shell::emit_json(*h->app, "x", R"({"percent":1e-5,"name":"h\u00e4rta"})");
  // Events reach the page in the order sent: once the second is there, the
  // first has had its turn.
  ASSERT_TRUE(pump_until([&] { return h->eval("return window.got.length;")["ok"] == 1; }));
  EXPECT_EQ(h->eval("return window.ran;")["ok"], false);
  EXPECT_EQ(h->eval("return window.got[0].percent;")["ok"], 1e-5);
  EXPECT_EQ(h->eval("return window.got[0].name;")["ok"], "h\xc3\xa4rta");
}

TEST(Channel, AGrantedOperationRunsARefusedOneIsRejectedByName) {
  auto h = start_shell(test_dispatcher);
  ASSERT_TRUE(h);
  // test_dispatcher knows none of the names with a bar, so these answers come from the shell.
  EXPECT_EQ(call(*h, "app|version"), (Json{{"value", "1.2.1"}}));

  auto refused = call(*h, "window|set_title", {{"value", "Other"}});
  ASSERT_TRUE(refused.contains("error"));
  EXPECT_THAT(refused["error"].get<std::string>(), HasSubstr("window|set_title"));
  // The title is read from the GTK window itself, to show that the refused call changed nothing
  // besides returning an error.
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(b2::shell::native_window(h->main()))), "Brimholt2");
  // The last name is no operation at all and is refused in the same way, with the name in the
  // text.
  for (const char* op : {"window|set_size", "window|maximize", "shell|execute", "made|up"}) {
    auto r = call(*h, op);
    ASSERT_TRUE(r.contains("error")) << op;
    EXPECT_THAT(r["error"].get<std::string>(), HasSubstr(op));
  }

  EXPECT_EQ(call(*h, "window|minimize"), (Json{{"value", nullptr}}));
  GtkWidget* win = b2::shell::native_window(h->main());
  // The call can be answered before the window manager has acted, so the state is polled.
  EXPECT_TRUE(
      pump_until([&] { return (gdk_window_get_state(gtk_widget_get_window(win)) & GDK_WINDOW_STATE_ICONIFIED) != 0; }));
}

TEST(Channel, LinksOpenOnlyHttpAndHttps) {
  auto h = start_shell(test_dispatcher);
  ASSERT_TRUE(h);
  EXPECT_EQ(call(*h, "shell|open", {{"path", "https://127.0.0.1:9/shop"}}), (Json{{"value", nullptr}}));
  EXPECT_TRUE(call(*h, "shell|open", {{"path", "file:///etc/passwd"}}).contains("error"));
  EXPECT_TRUE(call(*h, "shell|open", {{"path", "/usr/bin/xterm"}}).contains("error"));
  // Exactly one entry: the two refused paths were not handed on for opening.
  EXPECT_EQ(h->opened, (std::vector<std::string>{"https://127.0.0.1:9/shop"}));
}

TEST(Channel, ThePageLogsThroughTheFacade) {
  std::string text;
  {
    // The capture surrounds the whole life of the shell, and the text is read after the inner
    // block has ended it, so lines written up to that point are included.
    b2::test::LogCapture logs;
    {
      auto h = start_shell(test_dispatcher);
      ASSERT_TRUE(h);
      h->eval("await window.__B2__.log.warn('Self-update: check failed'); return true;");
    }
    text = logs.text();
  }
  EXPECT_THAT(text, HasSubstr("[webview][WARN] Self-update: check failed"));
}

TEST(Channel, NotificationsArePermitted) {
  auto h = start_shell(test_dispatcher);
  ASSERT_TRUE(h);
  // The two questions answer in different forms, a boolean here and the word "granted" below.
  EXPECT_EQ(call(*h, "notification|is_permission_granted"), (Json{{"value", true}}));
  EXPECT_EQ(call(*h, "notification|request_permission"), (Json{{"value", "granted"}}));
}

}  // namespace
