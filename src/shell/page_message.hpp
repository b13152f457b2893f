#pragma once

// The text a page posts on the channel: one JSON object with a string "cmd"
// and, optionally, "args" (any value; an empty object when absent).

#include <string>
#include <string_view>

#include "platform/result.hpp"
#include "shell/shell.hpp"

namespace b2::shell {

struct PageCall {
  std::string cmd;
  Json args;
};

// Error: "malformed call: expected {cmd, args}".
Result<PageCall> decode_page_message(std::string_view text);

}  // namespace b2::shell
