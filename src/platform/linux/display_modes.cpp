/*
 * Lists the modes the X server knows for the default screen, unfiltered and in the server's order;
 * nullopt means no display, no RandR extension or no resources.
 */
#include "platform/display_modes.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace b2::platform {

std::optional<std::vector<DisplayMode>> display_modes() {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return std::nullopt;
  int event_base = 0, error_base = 0;
  if (!XRRQueryExtension(dpy, &event_base, &error_base)) {
    XCloseDisplay(dpy);
    return std::nullopt;
  }
  XRRScreenResources* res = XRRGetScreenResources(dpy, DefaultRootWindow(dpy));
  if (!res) {
    XCloseDisplay(dpy);
    return std::nullopt;
  }
  std::vector<DisplayMode> modes;
  for (int i = 0; i < res->nmode; ++i) {
    const XRRModeInfo& m = res->modes[i];
    // The totals include blanking: 148,500,000 / (2200 * 1125) gives 60 Hz. A zero total gives 0
    // instead of a division by zero.
    double hz = (m.hTotal && m.vTotal) ? double(m.dotClock) / (double(m.hTotal) * double(m.vTotal)) : 0.0;
    modes.push_back({m.width, m.height, hz});
  }
  XRRFreeScreenResources(res);
  XCloseDisplay(dpy);
  return modes;
}

}  // namespace b2::platform
