/*
 * Pins the exact wording and encoding that net/http_client gives to status codes, error chains and
 * form bodies, by comparing whole strings.
 */
#include <gtest/gtest.h>

#include "net/http_client.hpp"

namespace b2::net {
namespace {

TEST(StatusText, RegisteredPhrasesAndUnknownCodes) {
  // 306 and 599 have no registered phrase; the number still leads the text.
  const std::pair<int, const char*> cases[] = {
      {200, "200 OK"},
      {206, "206 Partial Content"},
      {404, "404 Not Found"},
      {416, "416 Range Not Satisfiable"},
      {503, "503 Service Unavailable"},
      {599, "599 <unknown status code>"},
      {306, "306 <unknown status code>"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(status_text(code), text);
}

TEST(ErrorChainText, DescriptionAloneWithoutCauses) {
  HttpError e{"request for http://127.0.0.1/ failed", {}, FailureKind::other};
  EXPECT_EQ(error_chain_text(e), "request for http://127.0.0.1/ failed");
}

TEST(ErrorChainText, CausesJoinedOutermostFirst) {
  HttpError e{"outer", {"middle", "inner"}, FailureKind::connect};
  EXPECT_EQ(error_chain_text(e), "outer -> middle -> inner");
}

TEST(FormEncode, EncodesAsAnHtmlForm) {
  EXPECT_EQ(form_encode({{"name", "mirror.test"}, {"type", "A"}}), "name=mirror.test&type=A");
  // A space becomes + and * - . _ stay as they are, but ~ is escaped; C3 A4 is one UTF-8 letter
  // and gets an escape for each byte.
  EXPECT_EQ(form_encode({{"a b", "x&y=z/\xC3\xA4*-._~"}}), "a+b=x%26y%3Dz%2F%C3%A4*-._%7E");
}

}  // namespace
}  // namespace b2::net
