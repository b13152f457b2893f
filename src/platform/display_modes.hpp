#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace b2::platform {

struct DisplayMode {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double refresh_hz = 0;
};

// The modes of the default screen's outputs as XRandR reports them; empty
// when there is no X display or no XRandR (the caller may then ask the
// toolkit for the monitors' sizes).
std::optional<std::vector<DisplayMode>> display_modes();

}  // namespace b2::platform
