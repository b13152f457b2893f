#pragma once

// The check of a page's call of a shell operation against the granted set.

#include <span>
#include <string>
#include <string_view>

#include "platform/result.hpp"
#include "shell/context.hpp"

namespace b2::shell {

struct Caller {
  std::string_view window;  // the label of the calling page's window
  bool own_page = false;    // the page is one of the application's own
};

// Success when a grant of `operation` matches the caller; else the refusal
// text, which names the operation.
Status check_permission(std::span<const PagePermission> granted, std::string_view operation, const Caller& caller);

}  // namespace b2::shell
