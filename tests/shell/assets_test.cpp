/*
 * Compares packed asset tables with the folders they were made from and pins how a request path is
 * matched to an entry. The look-up cases go through serve() on a fixture table; the folder
 * comparison walks the files on disk and decompresses the entry of each, for the fixture and for
 * the program's own table. The remaining tests cover stored size, an empty table and the content
 * type taken from a name.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "config/embedded_assets.hpp"
#include "shell/assets.hpp"

namespace b2::test {
extern const shell::AssetTable TEST_PAGES;
}

namespace {

namespace fs = std::filesystem;
using b2::shell::AssetTable;

// Binary mode and unformatted reading keep line ends and blanks as they are. A file that cannot be
// opened reads as an empty string.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct LookupCase {
  const char* request;
  const char* served;
};

// googletest finds this through the argument's namespace, so it has to stay beside LookupCase;
// failures then show the two paths.
void PrintTo(const LookupCase& c, std::ostream* os) { *os << '"' << c.request << "\" -> " << c.served; }

class Lookup : public testing::TestWithParam<LookupCase> {};

TEST_P(Lookup, ServesTheFileOfTheLookUpOrder) {
  const auto& c = GetParam();
  auto file = b2::shell::serve(b2::test::TEST_PAGES, c.request);
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(file->path, c.served);
  // `served` begins with a slash, and joining an absolute path would discard the folder, so
  // relative_path() takes the root off first.
  EXPECT_EQ(file->data, slurp(fs::path(B2_TEST_PAGES_DIR) / fs::path(c.served).relative_path()));
}

// A request that matches nothing gets /index.html, as "/news" does although /news-dir exists. One
// slash at the end is tolerated, so "splashscreen/" finds its page, but "/splashscreen//" falls
// back to the index.
INSTANTIATE_TEST_SUITE_P(
    Paths, Lookup,
    testing::Values(LookupCase{"/", "/index.html"}, LookupCase{"", "/index.html"},
                    LookupCase{"/index.html", "/index.html"}, LookupCase{"/splashscreen", "/splashscreen.html"},
                    LookupCase{"/splashscreen.html", "/splashscreen.html"},
                    LookupCase{"splashscreen/", "/splashscreen.html"}, LookupCase{"/news-dir", "/news-dir/index.html"},
                    LookupCase{"/news-dir/", "/news-dir/index.html"}, LookupCase{"//news-dir/", "/news-dir/index.html"},
                    LookupCase{"/splashscreen//", "/index.html"}, LookupCase{"/assets/app.js", "/assets/app.js"},
                    LookupCase{"/brimholt/logo.png", "/brimholt/logo.png"},
                    LookupCase{"/brimholt/flags/gr.png", "/index.html"}, LookupCase{"/news", "/index.html"},
                    LookupCase{"/assets/", "/index.html"}, LookupCase{"/../index.html", "/index.html"}));

// Every file of a packed folder comes back byte for byte, and nothing else
// is in the table.
void expect_table_matches_folder(const AssetTable& table, const fs::path& dir) {
  std::size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    ++files;
    // Keys start with a slash and use forward slashes on every platform: assets/app.js below `dir`
    // is looked up as /assets/app.js.
    const std::string key = fmt::format("/{}", fs::relative(e.path(), dir).generic_string());
    const auto* entry = b2::shell::find_exact(table, key);
    // ASSERT leaves only this helper, which is why it has to return void; the calling test goes
    // on.
    ASSERT_NE(entry, nullptr) << key;
    auto data = b2::shell::decompress(table, *entry);
    ASSERT_TRUE(data) << data.error();
    EXPECT_EQ(*data, slurp(e.path())) << key;
    EXPECT_EQ(entry->original_size, data->size());
  }
  // Each file has found an entry under its own key, so equal counts leave no room for an entry
  // without a file.
  EXPECT_EQ(table.entries.size(), files);
}

TEST(Assets, EachFixtureEntryDecompressesToItsFile) {
  expect_table_matches_folder(b2::test::TEST_PAGES, B2_TEST_PAGES_DIR);
}

TEST(Assets, EachProgramEntryDecompressesToItsFile) {
  expect_table_matches_folder(b2::config::EMBEDDED_ASSETS, B2_PAGE_DIR);
  // The comparison would also pass for an empty folder and an empty table, so the two pages are
  // asked for by name.
  EXPECT_NE(b2::shell::find_exact(b2::config::EMBEDDED_ASSETS, "/index.html"), nullptr);
  EXPECT_NE(b2::shell::find_exact(b2::config::EMBEDDED_ASSETS, "/splashscreen.html"), nullptr);
}

TEST(Assets, TextIsStoredCompressed) {
  const auto* e = b2::shell::find_exact(b2::config::EMBEDDED_ASSETS, "/index.html");
  ASSERT_NE(e, nullptr);
  EXPECT_LT(e->size, e->original_size);
}

TEST(Assets, AnEmptyTableServesNothing) {
  AssetTable empty;
  // The fallback to the index is itself a look-up, so it too can come back with nothing.
  EXPECT_EQ(b2::shell::resolve(empty, "/"), nullptr);
  EXPECT_FALSE(b2::shell::serve(empty, "/index.html"));
}

TEST(Assets, ContentTypeFromTheName) {
  struct Case {
    const char* path;
    const char* type;
  };
  // "/LOGO.PNG" shows that case is ignored, and "/dir.v2/noext" that a dot in a folder's name is
  // not taken for an extension.
  for (const auto& c :
       {Case{"/index.html", "text/html"}, Case{"/assets/index-DeaRbeY3.js", "text/javascript"},
        Case{"/assets/index-BsOEICl7.css", "text/css"}, Case{"/favicon.svg", "image/svg+xml"},
        Case{"/assets/fa-solid-900-IAB4Droh.woff2", "font/woff2"}, Case{"/a/b.woff", "font/woff"},
        Case{"/brimholt/hero.webm", "video/webm"}, Case{"/brimholt/hero.mp4", "video/mp4"},
        Case{"/brimholt/poster.jpg", "image/jpeg"}, Case{"/splash.gif", "image/gif"}, Case{"/LOGO.PNG", "image/png"},
        Case{"/noext", "application/octet-stream"}, Case{"/dir.v2/noext", "application/octet-stream"}}) {
    EXPECT_EQ(b2::shell::content_type(c.path), c.type) << c.path;
  }
}

}  // namespace
