/*
 * Serves a temporary folder with a real nginx and checks whole files, ranges, links, escaped
 * names, content types and error statuses over HTTP. The server lives in an inner scope, so that
 * the last fetch can show that destroying it frees the port.
 */
#include <gtest/gtest.h>

#include "kit/curl_fetch.hpp"
#include "kit/mirror_server.hpp"

namespace b2::test {
namespace {

TEST(Nginx, ServesAFolderWithRangesAndKeepAlive) {
  TempDir tree;
  std::string big(200000, '\0');
  // As 7 is odd, the bytes run through all 256 values before they repeat. Offset 150000 is 240
  // into that cycle, so a range served from the wrong place would show.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  write_file(tree / "m" / "files" / "big.bin", big);
  write_file(tree / "m" / "files" / "a b.txt", "spaced");
  write_file(tree / "m" / "files.json", "[]");
  // The demo publishes one tree under several names through links.
  std::filesystem::create_directory_symlink(tree / "m", tree / "m2");

  // Kept outside the scope because the last fetch needs the address after the server is gone.
  std::string base;
  std::uint16_t port = 0;
  {
    auto nginx = Nginx::start(tree.path());
    base = nginx->base_url();
    port = nginx->port();
    EXPECT_EQ(base, "http://127.0.0.1:" + std::to_string(port) + "/");

    Client client;
    auto whole = client.get(base + "m/files/big.bin");
    ASSERT_EQ(whole.code, CURLE_OK) << curl_easy_strerror(whole.code);
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body, big);

    auto part = client.get(base + "m2/files/big.bin", {.range = "150000-"});
    EXPECT_EQ(part.status, 206);
    // The last byte of 200000 is number 199999, which leaves 50000 bytes in the body.
    EXPECT_EQ(part.headers["content-range"], "bytes 150000-199999/200000");
    EXPECT_EQ(part.body, big.substr(150000));

    EXPECT_EQ(client.get(base + "m/files/a%20b.txt").body, "spaced");
    auto json = client.get(base + "m/files.json");
    EXPECT_EQ(json.headers["content-type"], "application/json");
    EXPECT_EQ(client.get(base + "m/missing").status, 404);
    EXPECT_EQ(client.get(base + "m/files/big.bin", {.range = "300000-"}).status, 416);

    EXPECT_TRUE(std::filesystem::exists(nginx->access_log()));
  }
  // Stopped and reaped: the port no longer answers.
  auto after = fetch(base + "m/files.json", {.timeout = std::chrono::milliseconds(500)});
  EXPECT_EQ(after.code, CURLE_COULDNT_CONNECT);
}

}  // namespace
}  // namespace b2::test
