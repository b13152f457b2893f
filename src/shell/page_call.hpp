#pragma once

// A call of one of the program's own commands from a page, and its answer
// channel: the records the commands see of the page, whatever shows it. They
// need no window system, so every build has them.
//
// Thread safety: a `Reply` and its copies may be used from any thread.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/result.hpp"

namespace b2::shell {

// Ordered: records such as the progress report keep their keys in the order
// they were written, on the way to the page too.
using Json = nlohmann::ordered_json;

namespace detail {
struct ReplyState {
  std::string command;
  std::atomic<bool> answered{false};
  // Carries the answer, as JSON text, to the page; called at most once,
  // from any thread.
  std::function<void(bool ok, std::string value_json)> deliver;
  ~ReplyState();
};
}  // namespace detail

// The answer channel of one page call. Copies share one call; the first
// resolve() or reject() answers it and every later one is ignored. A call
// whose last copy goes away unanswered is rejected with "command {name}
// ended without an answer", so the page never waits forever.
struct Reply {
  std::shared_ptr<detail::ReplyState> state;

  void resolve(Json value) const;
  // Resolves with a value that is already JSON text (one value, UTF-8): the
  // page parses these very bytes, as whoever wrote them wrote them.
  void resolve_json(std::string value_json) const;
  void reject(Json value) const;
  // True once an answer has been given (by any copy).
  bool answered() const;
};

// A reply handle that hands its answer to `deliver`: what a shell makes for
// each call its page sends, and what tests make to see the answer.
Reply make_reply(std::string command, std::function<void(bool ok, std::string value_json)> deliver);

// A call of one of the program's own commands.
struct CommandCall {
  std::string name;
  Json args;  // a JSON object, camelCase keys
  Reply reply;
};

// Reads an argument of a command call, with the shell's reading error
// ("invalid args `{key}` for command `{name}`: ...") when it is missing or of
// another type.
Result<bool> arg_bool(const CommandCall& call, std::string_view key);
Result<std::string> arg_string(const CommandCall& call, std::string_view key);

// The one text form of a value on its way to the page: compact, UTF-8, bytes
// that are not UTF-8 replaced by U+FFFD.
std::string json_text(const Json& value);

}  // namespace b2::shell
