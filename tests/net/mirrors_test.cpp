#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "net/mirrors.hpp"

namespace b2::net {
namespace {

using ::testing::ElementsAre;

class Mirrors : public ::testing::Test {
 protected:
  void SetUp() override {
    test_hooks::reset_mirrors();
    test_hooks::set_mirror_bases({"https://a.example/", "https://b.example/", "https://c.example/"});
  }
  void TearDown() override { test_hooks::reset_mirrors(); }
};

TEST_F(Mirrors, BuiltInTableHasThreeBasesEndingWithSlash) {
  ASSERT_EQ(MIRROR_BASES.size(), 3u);
  for (auto base : MIRROR_BASES) {
    EXPECT_TRUE(base.ends_with("/")) << base;
    EXPECT_TRUE(base.starts_with("http://") || base.starts_with("https://")) << base;
  }
  test_hooks::reset_mirrors();
  EXPECT_EQ(mirror_bases(), std::vector<std::string>(MIRROR_BASES.begin(), MIRROR_BASES.end()));
}

TEST_F(Mirrors, BeforeAnyManifestAnswerTheFirstBaseServes) {
  EXPECT_EQ(active_mirror(), "https://a.example/");
  EXPECT_EQ(delete_list_url(), "https://a.example/files_delete.json");
  EXPECT_EQ(news_url(), "https://a.example/news.json");
  EXPECT_THAT(mirror_file_bases(),
              ElementsAre("https://a.example/files/", "https://b.example/files/", "https://c.example/files/"));
}

TEST_F(Mirrors, ThirdMirrorActive) {
  set_active_mirror("https://c.example/");
  EXPECT_EQ(news_url(), "https://c.example/news.json");
  EXPECT_EQ(delete_list_url(), "https://c.example/files_delete.json");
  EXPECT_THAT(mirror_file_bases(),
              ElementsAre("https://c.example/files/", "https://a.example/files/", "https://b.example/files/"));
  EXPECT_THAT(mirror_urls_for("files.json"), ElementsAre("https://a.example/files.json", "https://b.example/files.json",
                                                         "https://c.example/files.json"));
}

TEST_F(Mirrors, SecondMirrorActiveKeepsTableOrderForTheRest) {
  set_active_mirror("https://b.example/");
  EXPECT_THAT(mirror_file_bases(),
              ElementsAre("https://b.example/files/", "https://a.example/files/", "https://c.example/files/"));
}

TEST_F(Mirrors, FirstOfferWins) {
  set_active_mirror("https://b.example/");
  set_active_mirror("https://a.example/");
  EXPECT_EQ(active_mirror(), "https://b.example/");
}

TEST_F(Mirrors, EmptyPathGivesTheBases) {
  EXPECT_THAT(mirror_urls_for(""), ElementsAre("https://a.example/", "https://b.example/", "https://c.example/"));
}

TEST_F(Mirrors, ConcatenationOnly) {
  EXPECT_THAT(mirror_urls_for("files/a b%20\\c"),
              ElementsAre("https://a.example/files/a b%20\\c", "https://b.example/files/a b%20\\c",
                          "https://c.example/files/a b%20\\c"));
}

TEST_F(Mirrors, ComparisonIsExactBytes) {
  // Differs from the first base only in letter case: not the same mirror.
  set_active_mirror("https://A.example/");
  EXPECT_THAT(mirror_file_bases(), ElementsAre("https://A.example/files/", "https://a.example/files/",
                                               "https://b.example/files/", "https://c.example/files/"));
}

TEST_F(Mirrors, ConcurrentOffersStoreExactlyOne) {
  std::vector<std::thread> threads;
  const std::vector<std::string> offers = {"https://a.example/", "https://b.example/", "https://c.example/"};
  for (int i = 0; i < 12; ++i) {
    threads.emplace_back([&, i] {
      set_active_mirror(offers[static_cast<std::size_t>(i) % 3]);
      (void)news_url();
    });
  }
  for (auto& t : threads) t.join();
  const std::string chosen = active_mirror();
  EXPECT_THAT(offers, ::testing::Contains(chosen));
  for (int i = 0; i < 3; ++i) {
    set_active_mirror(offers[static_cast<std::size_t>(i)]);
    EXPECT_EQ(active_mirror(), chosen);
  }
}

}  // namespace
}  // namespace b2::net
