#include "app/news.hpp"

#include <gtest/gtest.h>

#include "kit/mirror_server.hpp"
#include "net/mirrors.hpp"

using b2::test::MirrorServer;

namespace {
struct NewsMirror : ::testing::Test {
  std::unique_ptr<MirrorServer> server = MirrorServer::start({});
  void SetUp() override {
    std::string base = server->base_url();
    b2::net::test_hooks::set_mirror_bases({base + "m1/", base + "m2/", base + "m3/"});
  }
  void TearDown() override { b2::net::test_hooks::reset_mirrors(); }
};
}  // namespace

TEST_F(NewsMirror, AnyOneJsonValueIsTheAnswer) {
  struct Case {
    std::string body;
    std::string parsed;
  };
  const Case cases[] = {
      {R"( {"slides_big":[],"social":{"discord":"x"}} )", R"({"slides_big":[],"social":{"discord":"x"}})"},
      {"null", "null"},
      {"[]", "[]"},
      {"42", "42"},
      {"\"text\"", "\"text\""},
      {R"({"a":1,"a":2})", R"({"a":2})"},  // a repeated key keeps its last value
  };
  for (const auto& c : cases) {
    server->set_body("/m1/news.json", c.body);
    auto r = b2::app::fetch_news();
    ASSERT_TRUE(r) << c.body << ": " << r.error();
    EXPECT_EQ(r->dump(), c.parsed);
  }
}

TEST_F(NewsMirror, EachFailureHasItsText) {
  auto missing = b2::app::fetch_news();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "News server returned: 404 Not Found");

  for (std::string body : {std::string("\xEF\xBB\xBF{}"), std::string("{} {}"), std::string("{"), std::string("")}) {
    server->set_body("/m1/news.json", body);
    auto r = b2::app::fetch_news();
    ASSERT_FALSE(r) << body;
    EXPECT_TRUE(r.error().starts_with("Failed to parse news: ")) << r.error();
  }
}

TEST_F(NewsMirror, FollowsTheActiveMirror) {
  server->set_body("/m3/news.json", "[3]");
  b2::net::set_active_mirror(server->base_url() + "m3/");
  auto r = b2::app::fetch_news();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->dump(), "[3]");
}

TEST_F(NewsMirror, AsksWithTheLaunchersUserAgentForThisSystem) {
#ifdef _WIN32
  const std::string agent = "Brimholt2-Launcher/1.2.1 (Windows)";
#else
  const std::string agent = "Brimholt2-Launcher/1.2.1 (Linux)";
#endif
  server->set_body("/m1/news.json", "{}");
  ASSERT_TRUE(b2::app::fetch_news());
  auto requests = server->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/m1/news.json");
  EXPECT_EQ(requests[0].headers["user-agent"], agent);
}

TEST(News, NoServerGivesTheFetchText) {
  // A port on loopback that nothing listens on.
  b2::net::test_hooks::set_mirror_bases({"http://127.0.0.1:9/m1/", "http://127.0.0.1:9/m2/", "http://127.0.0.1:9/m3/"});
  auto r = b2::app::fetch_news();
  b2::net::test_hooks::reset_mirrors();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Failed to fetch news: ")) << r.error();
}
