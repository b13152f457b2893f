#pragma once

// Shrinking the 1280x720 window to a monitor that cannot hold it.

#include <optional>

namespace b2::app {

inline constexpr double kDesignWidth = 1280;
inline constexpr double kDesignHeight = 720;
inline constexpr double kMarginWidth = 40;
inline constexpr double kMarginHeight = 90;
inline constexpr double kSmallestScale = 0.5;

struct WindowSize {
  long width = 0;  // logical pixels
  long height = 0;
  bool operator==(const WindowSize&) const = default;
};

// The window size for a monitor of `physical_width` x `physical_height`
// pixels at `scale` (taken as at least 1); nothing when the design size fits
// with its margins.
std::optional<WindowSize> fit_window(double physical_width, double physical_height, double scale);

}  // namespace b2::app
