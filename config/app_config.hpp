#pragma once

// The compiled-in application configuration.

#include <span>

#include "shell/context.hpp"

namespace b2::config {

// The operations a page may call, each granted to the window "main" and the
// application's own pages.
extern const std::span<const shell::PagePermission> PAGE_PERMISSIONS;

// The application's default window icon: 32 x 32 RGBA, every pixel opaque.
shell::Icon default_window_icon();

// The whole context, with `assets` as its page files. Every value is a
// constant; nothing can fail.
shell::AppContext build_app_context(const shell::AssetTable& assets);

}  // namespace b2::config
