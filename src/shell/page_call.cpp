/*
 * Carries a page's command call from its arguments to its one answer. make_reply wraps the
 * delivery function in a shared state; whichever of resolve, resolve_json, reject or the state's
 * destructor first flips the atomic `answered` gets to call `deliver`, so racing threads cannot
 * answer twice. The argument readers hand back an error text instead, which a command can pass on
 * to reject.
 */
#include "shell/page_call.hpp"

#include <fmt/format.h>

namespace b2::shell {

std::string json_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

detail::ReplyState::~ReplyState() {
  // exchange returns the old value: false means nobody has answered, so releasing the last copy
  // sends the rejection, on whichever thread drops it.
  if (!answered.exchange(true) && deliver) {
    deliver(false, json_text(Json(fmt::format("command {} ended without an answer", command))));
  }
}

Reply make_reply(std::string command, std::function<void(bool ok, std::string value_json)> deliver) {
  auto s = std::make_shared<detail::ReplyState>();
  s->command = std::move(command);
  s->deliver = std::move(deliver);
  return Reply{std::move(s)};
}

void Reply::resolve(Json value) const {
  // The order of the tests matters: `answered` is set even when `deliver` is empty, and then
  // nothing is sent.
  if (state && !state->answered.exchange(true) && state->deliver) state->deliver(true, json_text(value));
}

void Reply::resolve_json(std::string value_json) const {
  if (state && !state->answered.exchange(true) && state->deliver) state->deliver(true, std::move(value_json));
}

void Reply::reject(Json value) const {
  if (state && !state->answered.exchange(true) && state->deliver) state->deliver(false, json_text(value));
}

bool Reply::answered() const { return state && state->answered.load(); }

namespace {
Result<const Json*> find_arg(const CommandCall& call, std::string_view key) {
  if (!call.args.is_object()) {
    return fail(fmt::format("invalid args `{}` for command `{}`: the arguments are not an object", key, call.name));
  }
  auto it = call.args.find(key);
  if (it == call.args.end()) {
    return fail(fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", key, call.name,
                            call.name, key));
  }
  // Points into `call.args`, so it holds only while the call lives and its arguments stay
  // unchanged.
  return &*it;
}
}  // namespace

Result<bool> arg_bool(const CommandCall& call, std::string_view key) {
  auto v = find_arg(call, key);
  if (!v) return fail(v.error());
  if (!(*v)->is_boolean()) {
    return fail(fmt::format("invalid args `{}` for command `{}`: invalid type: {}, expected a boolean", key, call.name,
                            (*v)->type_name()));
  }
  return (*v)->get<bool>();
}

Result<std::string> arg_string(const CommandCall& call, std::string_view key) {
  auto v = find_arg(call, key);
  if (!v) return fail(v.error());
  if (!(*v)->is_string()) {
    return fail(fmt::format("invalid args `{}` for command `{}`: invalid type: {}, expected a string", key, call.name,
                            (*v)->type_name()));
  }
  return (*v)->get<std::string>();
}

}  // namespace b2::shell
