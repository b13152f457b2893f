/*
 * Refuses a call unless some grant of the operation names the caller's window; a grant marked
 * own_pages_only also needs own_page, and an operation listed twice has both entries tried.
 */
#include "shell/permissions.hpp"

#include <fmt/format.h>

namespace b2::shell {

Status check_permission(std::span<const PagePermission> granted, std::string_view operation, const Caller& caller) {
  for (const auto& p : granted) {
    if (p.operation != operation) continue;
    for (const auto& g : p.grants) {
      if (g.window == caller.window && (caller.own_page || !g.own_pages_only)) return {};
    }
  }
  return fail(fmt::format("{} not allowed on window \"{}\": the page has no permission for this operation", operation,
                          caller.window));
}

}  // namespace b2::shell
