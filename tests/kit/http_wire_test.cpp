/*
 * Pins down what the HTTP helpers accept, refuse and return, using literal strings and no server.
 * Each test covers one function, mixing ordinary input with the edges where its answer changes.
 */
#include "kit/http_wire.hpp"

#include <gtest/gtest.h>

namespace b2::test::wire {
namespace {

using Kind = RangeAsk::Kind;

TEST(HttpWire, ParsesByteRanges) {
  struct Case {
    const char* value;
    std::uint64_t size;
    Kind kind;
    std::uint64_t first, last;
  } const cases[] = {
      {"bytes=0-", 10, Kind::satisfiable, 0, 9},   {"bytes=4-6", 10, Kind::satisfiable, 4, 6},
      {"bytes=4-60", 10, Kind::satisfiable, 4, 9}, {"bytes=-4", 10, Kind::satisfiable, 6, 9},
      {"bytes=-40", 10, Kind::satisfiable, 0, 9},  {"bytes=10-", 10, Kind::unsatisfiable, 0, 0},
      {"bytes=0-", 0, Kind::unsatisfiable, 0, 0},  {"bytes=-0", 10, Kind::unsatisfiable, 0, 0},
      {"bytes=6-4", 10, Kind::none, 0, 0},         {"bytes=1-2,4-5", 10, Kind::none, 0, 0},
      {"items=1-2", 10, Kind::none, 0, 0},         {"bytes=x-", 10, Kind::none, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    auto ask = parse_range(c.value, c.size);
    EXPECT_EQ(ask.kind, c.kind);
    // Only a satisfiable range has positions to compare; the zeros in the other rows are not
    // checked.
    if (c.kind == Kind::satisfiable) {
      EXPECT_EQ(ask.first, c.first);
      EXPECT_EQ(ask.last, c.last);
    }
  }
}

TEST(HttpWire, PercentDecodes) {
  // Decoding works byte by byte, so "%C3%A4" becomes the two UTF-8 bytes of one letter.
  EXPECT_EQ(percent_decode("/a%20b/%C3%A4"), "/a b/\xC3\xA4");
  // A plus sign stays as it is: reading it as a space belongs to form data, not to paths.
  EXPECT_EQ(percent_decode("/plain+sign"), "/plain+sign");
  EXPECT_EQ(percent_decode("%2F"), "/");
  for (const char* bad : {"%", "%2", "%zz", "a%0"}) EXPECT_FALSE(percent_decode(bad)) << bad;
  EXPECT_FALSE(percent_decode("%00"));
}

TEST(HttpWire, ParsesARequestHead) {
  // The text ends with a line break, so this also covers the empty last line that the parser has
  // to skip.
  auto head =
      parse_head("GET /m1/a%20b?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Two: a\r\nx-two: b\r\nRange:  bytes=1-\r\n");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->method, "GET");
  EXPECT_EQ(head->target, "/m1/a%20b?x=1");
  EXPECT_EQ(head->path, "/m1/a b");
  EXPECT_EQ(head->version, "HTTP/1.1");
  EXPECT_EQ(head->headers.at("host"), "127.0.0.1");
  EXPECT_EQ(head->headers.at("x-two"), "a, b");
  EXPECT_EQ(head->headers.at("range"), "bytes=1-");
  // In order: no second space, a version not accepted, a target without a leading slash, a broken
  // escape, and a header line without a colon.
  for (const char* bad :
       {"GET /", "GET / HTTP/2", "GET x HTTP/1.1", "GET /%zz HTTP/1.1", "GET / HTTP/1.1\r\nnocolon"}) {
    EXPECT_FALSE(parse_head(bad)) << bad;
  }
}

}  // namespace
}  // namespace b2::test::wire
