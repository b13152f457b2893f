// The news value parser: accepts one JSON value that the strict parser
// accepts too, with the same value, and never a byte-order mark.

#include <nlohmann/json.hpp>

#include "app/news.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body(b2::fuzz::as_text(data, size));
  auto parsed = b2::app::parse_news_body(body);
  if (!parsed) return 0;
  B2_PROPERTY(!body.starts_with("\xEF\xBB\xBF"));
  const auto strict = nlohmann::ordered_json::parse(body, nullptr, false);
  B2_PROPERTY(!strict.is_discarded());
  B2_PROPERTY(strict == *parsed);
  return 0;
}
