/*
 * Tests the parts of DoH handling that need no network: the strict IPv4 check, the parser for a
 * provider's JSON reply, and the merging of address lists. A body passes through
 * parse_doh_response() first, and ipv4_addresses() then picks the usable records from the result.
 * A reply can therefore be valid and still yield no address.
 */
#include <gtest/gtest.h>

#include "net/doh_response.hpp"

namespace b2::net {
namespace {

TEST(StrictIpv4, AcceptsOnlyPlainDottedDecimal) {
  for (const char* ok : {"0.0.0.0", "127.0.0.1", "255.255.255.255", "10.20.30.40"})
    EXPECT_TRUE(is_strict_ipv4(ok)) << ok;
  // Leading zeros are refused because some parsers read them as octal, which would make "010" mean
  // 8.
  for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "01.2.3.4", "1.2.3.04", "256.1.1.1", "1.2.3.4 ", " 1.2.3.4",
                          "1.2.3.", ".1.2.3", "1..2.3", "1.2.3.4a", "0x1.2.3.4", "::1", "1.2.3.1000"})
    EXPECT_FALSE(is_strict_ipv4(bad)) << bad;
}

// For a body that is not valid, addresses stays empty and is not compared.
struct ParseCase {
  const char* body;
  bool valid;
  std::vector<std::string> addresses;
};

TEST(DohResponseParse, DocumentRules) {
  const ParseCase cases[] = {
      {R"({"Status":3})", true, {}},
      {R"({"Answer":[]})", true, {}},
      {R"( {"Answer":[{"type":1,"data":"1.2.3.4","TTL":5}]} )", true, {"1.2.3.4"}},
      {R"({"Answer":[{"type":5,"data":"cdn.test."},{"type":1,"data":"1.2.3.4"}]})", true, {"1.2.3.4"}},
      {R"({"Answer":[{"type":5,"data":"a."},{"type":5,"data":"b."}]})", true, {}},
      {R"({"Answer":[{"type":1,"data":"01.2.3.4"},{"type":1,"data":"1.2.3"},{"type":1,"data":"1.2.3.4 "}]})", true, {}},
      {R"({"Answer":[{"type":1,"data":"5.6.7.8"},{"type":1,"data":"5.6.7.8"}]})", true, {"5.6.7.8", "5.6.7.8"}},
      {R"({"Answer":[{"type":28,"data":"::1"}]})", true, {}},
      {R"({"Answer":[{"type":65535,"data":"x"}]})", true, {}},
      {R"({"Other":{"type":"x","type":"y"},"Answer":[]})", true, {}},
      {R"({"Answer":null})", false, {}},
      {R"({"Answer":{}})", false, {}},
      {R"({"Answer":[],"Answer":[]})", false, {}},
      {R"({"Answer":[{"type":65536,"data":"1.2.3.4"}]})", false, {}},
      {R"({"Answer":[{"type":"1","data":"1.2.3.4"}]})", false, {}},
      {R"({"Answer":[{"type":-1,"data":"1.2.3.4"}]})", false, {}},
      {R"({"Answer":[{"type":1.5,"data":"1.2.3.4"}]})", false, {}},
      {R"({"Answer":[{"type":1}]})", false, {}},
      {R"({"Answer":[{"data":"1.2.3.4"}]})", false, {}},
      {R"({"Answer":[{"type":1,"data":7}]})", false, {}},
      {R"({"Answer":[{"type":1,"type":1,"data":"1.2.3.4"}]})", false, {}},
      {R"({"Answer":[1]})", false, {}},
      {R"({"Answer":[]} x)", false, {}},
      {R"([])", false, {}},
      {R"()", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = parse_doh_response(c.body);
    ASSERT_EQ(r.has_value(), c.valid) << (r ? "" : r.error());
    if (r) {
      EXPECT_EQ(ipv4_addresses(*r), c.addresses);
    } else {
      // The error text ends up in a log message, so it must stay on one line.
      EXPECT_EQ(r.error().find('\n'), std::string::npos);
    }
  }
}

TEST(MergeAddresses, DohFirstThenSystemV4ThenV6WithoutRepeats) {
  auto merged = merge_addresses({"1.1.1.1", "2.2.2.2", "1.1.1.1"}, {"2.2.2.2", "3.3.3.3"}, {"::1", "::1"});
  EXPECT_EQ(merged, (std::vector<std::string>{"1.1.1.1", "2.2.2.2", "3.3.3.3", "::1"}));
}

}  // namespace
}  // namespace b2::net
