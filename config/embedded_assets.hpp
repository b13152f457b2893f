#pragma once

// The page files packed into the executable at build time (target
// b2_embedded_assets).

#include "shell/context.hpp"

namespace b2::config {

extern const shell::AssetTable EMBEDDED_ASSETS;

}  // namespace b2::config
