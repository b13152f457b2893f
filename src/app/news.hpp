#pragma once

#include <nlohmann/json.hpp>

#include "platform/result.hpp"

namespace b2::app {

// "news.json" of the active mirror, parsed as any one JSON value.
Result<nlohmann::ordered_json> fetch_news();

// The body rule of the news document: one JSON value, optional blanks around
// it, nothing else (no byte-order mark, no second value).
Result<nlohmann::ordered_json> parse_news_body(const std::string& body);

}  // namespace b2::app
