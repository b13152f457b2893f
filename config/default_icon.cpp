#include <algorithm>
#include <cmath>

#include "config/app_config.hpp"

namespace b2::config {

// The product's emblem, drawn rather than stored: a gold ring on the stage's
// dark green with a "B"-like double bar, every pixel opaque.
shell::Icon default_window_icon() {
  shell::Icon icon;
  icon.width = 32;
  icon.height = 32;
  icon.rgba.resize(32 * 32 * 4);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      const double dx = x - 15.5;
      const double dy = y - 15.5;
      const double r = std::sqrt(dx * dx + dy * dy);
      unsigned char px[4] = {0x0a, 0x15, 0x14, 0xff};  // background
      const bool ring = r >= 11.5 && r <= 14.5;
      const bool bars = (x >= 11 && x <= 13 && y >= 9 && y <= 22) ||
                        (x >= 13 && x <= 20 && (y == 9 || y == 10 || y == 15 || y == 16 || y == 21 || y == 22));
      if (ring || bars) {
        px[0] = 0xdb;
        px[1] = 0xc6;
        px[2] = 0x8b;
      }
      std::copy(px, px + 4, icon.rgba.begin() + (y * 32 + x) * 4);
    }
  }
  return icon;
}

}  // namespace b2::config
