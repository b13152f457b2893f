/*
 * Checks that a command's Reply delivers one answer, whichever copy or thread gives it, and that
 * arg_bool reports bad arguments. make_reply ties a command name to a function taking a success
 * flag and JSON text. The inner scopes end before the checks, because dropping the last copy can
 * itself deliver an answer.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "shell/page_call.hpp"

namespace {

using b2::shell::Json;

// Only the count is atomic; ok and value rely on there being a single delivery, read after the
// threads are joined.
struct Seen {
  std::atomic<int> count{0};
  bool ok = false;
  Json value;
};

// The callback refers to seen, so seen must outlive every copy of the reply.
b2::shell::Reply reply_into(Seen& seen, std::string name = "cmd") {
  return b2::shell::make_reply(std::move(name), [&seen](bool ok, std::string v) {
    seen.ok = ok;
    seen.value = Json::parse(v);
    ++seen.count;
  });
}

TEST(Reply, AnsweredExactlyOnceWhateverTheCopies) {
  Seen seen;
  {
    auto r = reply_into(seen);
    auto copy = r;
    // The first answer, 1, wins; the rejection and the 2 are ignored.
    r.resolve(1);
    copy.reject("late");
    r.resolve(2);
    EXPECT_TRUE(copy.answered());
  }
  EXPECT_EQ(seen.count, 1);
  EXPECT_TRUE(seen.ok);
  EXPECT_EQ(seen.value, 1);
}

TEST(Reply, ADroppedReplyIsRejectedNamingTheCommand) {
  Seen seen;
  { auto r = reply_into(seen, "fetch_news"); }
  EXPECT_EQ(seen.count, 1);
  EXPECT_FALSE(seen.ok);
  EXPECT_EQ(seen.value, "command fetch_news ended without an answer");
}

TEST(Reply, RacingThreadsAnswerOnce) {
  Seen seen;
  {
    auto r = reply_into(seen);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back([r, i] { r.resolve(i); });
    for (auto& t : threads) t.join();
  }
  EXPECT_EQ(seen.count, 1);
}

TEST(Reply, JsonTextIsDeliveredAsWritten) {
  std::string delivered;
  {
    // Takes the raw text instead of using reply_into, since parsing and printing again could
    // change how 1e-5 is written.
    auto r = b2::shell::make_reply("cmd", [&](bool, std::string v) { delivered = std::move(v); });
    r.resolve_json(R"({"percent":1e-5})");
  }
  EXPECT_EQ(delivered, R"({"percent":1e-5})");
}

TEST(Reply, ArgumentReadingErrorsNameCommandAndKey) {
  b2::shell::CommandCall call{"launch_game", Json::object(), {}};
  auto missing = b2::shell::arg_bool(call, "multiClient");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("launch_game"), std::string::npos);
  EXPECT_NE(missing.error().find("multiClient"), std::string::npos);
  // Neither a string nor the number 1 is converted to a bool.
  call.args = {{"multiClient", "yes"}};
  EXPECT_FALSE(b2::shell::arg_bool(call, "multiClient"));
  call.args = {{"multiClient", 1}};
  EXPECT_FALSE(b2::shell::arg_bool(call, "multiClient"));
  call.args = {{"multiClient", true}, {"other", 3}};
  EXPECT_EQ(b2::shell::arg_bool(call, "multiClient"), true);
}

}  // namespace
