// The page channel: a message decodes only when it is one JSON object with
// a string "cmd" (as the strict parser reads it), and the permission check
// allows an operation only for a grant of exactly that operation and window.
// The input is "window\noperation\ngrants\nmessage", grants being
// "operation@window" or "operation@window*" (also other pages) separated
// by ";".

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz_check.hpp"
#include "shell/page_message.hpp"
#include "shell/permissions.hpp"

namespace {

std::vector<std::string_view> split(std::string_view s, char sep, std::size_t most) {
  std::vector<std::string_view> out;
  while (out.size() + 1 < most) {
    const auto at = s.find(sep);
    if (at == std::string_view::npos) break;
    out.push_back(s.substr(0, at));
    s.remove_prefix(at + 1);
  }
  out.push_back(s);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using b2::shell::Json;
  const auto parts = split(b2::fuzz::as_text(data, size), '\n', 4);
  const std::string_view message = parts.back();

  auto call = b2::shell::decode_page_message(message);
  const Json strict = Json::parse(message, nullptr, false);
  const bool well_formed = strict.is_object() && strict.contains("cmd") && strict["cmd"].is_string();
  B2_PROPERTY(call.has_value() == well_formed);
  if (call) {
    B2_PROPERTY(call->cmd == strict["cmd"].get<std::string>());
    B2_PROPERTY(call->args == (strict.contains("args") ? strict["args"] : Json::object()));
  }

  if (parts.size() < 4) return 0;
  const std::string_view window = parts[0], operation = parts[1];
  std::vector<std::pair<std::string_view, b2::shell::Grant>> grants;
  for (std::string_view g : split(parts[2], ';', 64)) {
    const auto at = g.find('@');
    if (at == std::string_view::npos) continue;
    std::string_view w = g.substr(at + 1);
    const bool any_page = w.ends_with('*');
    if (any_page) w.remove_suffix(1);
    grants.push_back({g.substr(0, at), b2::shell::Grant{w, !any_page}});
  }
  std::vector<std::vector<b2::shell::Grant>> per_op;
  std::vector<b2::shell::PagePermission> table;
  per_op.reserve(grants.size());
  for (const auto& [op, grant] : grants) per_op.push_back({grant});
  for (std::size_t i = 0; i < grants.size(); ++i) table.push_back({grants[i].first, per_op[i]});

  for (const bool own : {true, false}) {
    const auto st = b2::shell::check_permission(table, operation, {window, own});
    bool granted = false;
    for (const auto& [op, grant] : grants)
      granted = granted || (op == operation && grant.window == window && (own || !grant.own_pages_only));
    B2_PROPERTY(st.has_value() == granted);
    if (!st) B2_PROPERTY(st.error().find(std::string(operation)) != std::string::npos);
  }
  return 0;
}
