/*
 * Checks the store of decompressed page files behind load and take_kept. load answers with a
 * file's full contents, and take_kept answers only when a copy is already held, otherwise null.
 * Each test builds its own PageFiles, so request counts start at zero, and kept_bytes shows how
 * much the store holds.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "shell/assets.hpp"
#include "shell/page_files.hpp"

namespace b2::test {
extern const shell::AssetTable TEST_PAGES;
}

namespace {

using b2::shell::PageFiles;

const b2::shell::AssetEntry& entry(const char* path) {
  const auto* e = b2::shell::find_exact(b2::test::TEST_PAGES, path);
  EXPECT_NE(e, nullptr) << path;
  return *e;
}

TEST(PageFiles, AFileIsKeptFromItsSecondRequestOn) {
  PageFiles files(b2::test::TEST_PAGES);
  const auto& logo = entry("/brimholt/logo.png");
  EXPECT_EQ(b2::shell::take_kept(files, logo), nullptr);
  auto first = b2::shell::load(files, logo);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(b2::shell::take_kept(files, logo), nullptr) << "kept after one request";
  auto second = b2::shell::load(files, logo);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(**second, **first);
  auto kept = b2::shell::take_kept(files, logo);
  ASSERT_NE(kept, nullptr);
  // Comparing addresses, not contents, proves that no further copy was made.
  EXPECT_EQ(kept.get(), second->get()) << "later answers share the kept copy";
  EXPECT_EQ(files.kept_bytes, logo.original_size);
}

TEST(PageFiles, NothingIsKeptBeyondTheBudget) {
  const auto& logo = entry("/brimholt/logo.png");
  const auto& index = entry("/index.html");
  // The budget is exactly the logo's size. The index comes first in each round, so it is kept
  // first, and what then remains is too small for the logo.
  PageFiles files(b2::test::TEST_PAGES, logo.original_size);
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(b2::shell::load(files, index));
    ASSERT_TRUE(b2::shell::load(files, logo));
  }
  EXPECT_NE(b2::shell::take_kept(files, index), nullptr);
  EXPECT_EQ(b2::shell::take_kept(files, logo), nullptr) << "over the budget, yet kept";
  auto again = b2::shell::load(files, logo);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)->size(), logo.original_size) << "still served, decompressed each time";
  EXPECT_LE(files.kept_bytes, files.budget);
}

TEST(PageFiles, RequestsAtOnceKeepOneCopy) {
  PageFiles files(b2::test::TEST_PAGES);
  const auto& script = entry("/assets/app.js");
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 20; ++j) EXPECT_TRUE(b2::shell::load(files, script));
    });
  }
  for (auto& t : threads) t.join();
  // Of 160 loads across eight threads, one copy may be counted; a second thread storing its own
  // would double the sum.
  EXPECT_EQ(files.kept_bytes, script.original_size);
}

TEST(PageFiles, ABrokenStreamIsAnError) {
  static const unsigned char garbage[] = {0xff, 0xff, 0xff, 0xff};
  const b2::shell::AssetEntry broken{"/broken.js", 0, sizeof garbage, 100};
  PageFiles files(b2::shell::AssetTable{garbage, std::span(&broken, 1)});
  // Three rounds go past the second request, where a good file would be kept, so failures must
  // leave nothing behind.
  for (int i = 0; i < 3; ++i) {
    auto data = b2::shell::load(files, broken);
    ASSERT_FALSE(data);
    EXPECT_EQ(data.error(), "the page file /broken.js cannot be decompressed");
  }
  EXPECT_EQ(files.kept_bytes, 0u);
}

}  // namespace
