/*
 * Turns posted text into a command name and arguments; broken JSON parses to a discarded value,
 * not an exception, and so fails the is_object test.
 */
#include "shell/page_message.hpp"

namespace b2::shell {

Result<PageCall> decode_page_message(std::string_view text) {
  Json msg = Json::parse(text, nullptr, false);
  if (!msg.is_object() || !msg.contains("cmd") || !msg["cmd"].is_string()) {
    return fail("malformed call: expected {cmd, args}");
  }
  PageCall call{msg["cmd"].get<std::string>(), msg.contains("args") ? msg["args"] : Json::object()};
  return call;
}

}  // namespace b2::shell
