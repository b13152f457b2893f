#include "app/window_fit.hpp"

#include <cmath>

namespace b2::app {

std::optional<WindowSize> fit_window(double physical_width, double physical_height, double scale) {
  // fmax/fmin pick the number when the other one is NaN.
  double f = std::fmax(scale, 1.0);
  double w = physical_width / f;
  double h = physical_height / f;
  double sx = (w - kMarginWidth) / kDesignWidth;
  double sy = (h - kMarginHeight) / kDesignHeight;
  double s = std::fmin(sx, sy);
  if (std::isnan(s) || s >= 1.0) return std::nullopt;
  s = std::fmax(s, kSmallestScale);
  // std::round rounds halves away from zero.
  return WindowSize{static_cast<long>(std::round(kDesignWidth * s)), static_cast<long>(std::round(kDesignHeight * s))};
}

}  // namespace b2::app
