/*
 * Fetches the news document over HTTP and parses it, returning the first failed step as an error
 * text.
 */
#include "app/news.hpp"

#include <fmt/format.h>

#include "net/http_client.hpp"
#include "net/mirrors.hpp"

namespace b2::app {

Result<nlohmann::ordered_json> parse_news_body(const std::string& body) {
  // nlohmann::json accepts a UTF-8 byte-order mark; the news document does not.
  if (body.size() >= 3 && static_cast<unsigned char>(body[0]) == 0xEF && static_cast<unsigned char>(body[1]) == 0xBB &&
      static_cast<unsigned char>(body[2]) == 0xBF)
    return fail("Failed to parse news: byte-order mark before the JSON value");
  try {
    // parse throws on an empty body or on text after the value, and the catch turns that into a
    // failed result. The ordered type keeps object keys in document order.
    return nlohmann::ordered_json::parse(body);
  } catch (const nlohmann::ordered_json::exception& e) {
    return fail(fmt::format("Failed to parse news: {}", e.what()));
  }
}

Result<nlohmann::ordered_json> fetch_news() {
  auto client = net::build_http_client();
  if (!client) return fail(client.error());
  auto response = client->get(net::news_url()).send();
  if (!response) return fail(fmt::format("Failed to fetch news: {}", net::error_chain_text(response.error())));
  // Checked before the body is read, so an error page is not parsed as news.
  if (!response->is_success()) return fail(fmt::format("News server returned: {}", response->status_text()));
  auto body = response->text();
  if (!body) return fail(fmt::format("Failed to parse news: {}", body.error().description));
  return parse_news_body(*body);
}

}  // namespace b2::app
