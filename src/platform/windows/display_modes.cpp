/*
 * Walks the current display's modes by index until Windows has no more; a failure at index 0 gives
 * an empty list, never nullopt.
 */
#include "platform/display_modes.hpp"

#include <windows.h>

namespace b2::platform {

std::optional<std::vector<DisplayMode>> display_modes() {
  std::vector<DisplayMode> modes;
  for (DWORD i = 0;; ++i) {
    DEVMODEW mode{};
    mode.dmSize = sizeof mode;
    mode.dmDriverExtra = 0;
    if (!EnumDisplaySettingsW(nullptr, i, &mode)) break;
    modes.push_back({mode.dmPelsWidth, mode.dmPelsHeight, static_cast<double>(mode.dmDisplayFrequency)});
  }
  return modes;
}

}  // namespace b2::platform
