/*
 * Carries out window operations through GTK: visibility, minimising, focus, size and placement,
 * along with monitor queries. A null widget marks a closed window; operations that return a Status
 * test for it first, and the lookups skip such records. Size requests and limits are also kept in
 * Window, because GTK applies a resize later and center needs the coming size at once. unminimize,
 * minimize and set_focus work together through restore_asked, which a window-state event clears
 * once the window is no longer minimised.
 */
#include <algorithm>

#include <fmt/format.h>

#include "shell/shell_internal.hpp"

namespace b2::shell {

namespace {

Status closed(const Window& w) { return fail(fmt::format("window {} is closed", w.config.label)); }

GtkWindow* gtk(const Window& w) { return GTK_WINDOW(w.widget); }

// Minimum and maximum as GTK geometry hints; zero means "none".
void apply_hints(Window& w) {
  GdkGeometry g{};
  int mask = 0;
  if (w.min_width > 0 || w.min_height > 0) {
    g.min_width = w.min_width;
    g.min_height = w.min_height;
    mask |= GDK_HINT_MIN_SIZE;
  }
  // One limited axis is enough to set the hint. The free axis then needs a large value, as 0 would
  // be taken as a real maximum: 800 by 0 becomes 800 by G_MAXSHORT.
  if (w.max_width > 0 || w.max_height > 0) {
    g.max_width = w.max_width > 0 ? w.max_width : G_MAXSHORT;
    g.max_height = w.max_height > 0 ? w.max_height : G_MAXSHORT;
    mask |= GDK_HINT_MAX_SIZE;
  }
  // With no limit left, the null geometry and empty mask clear the hints set earlier.
  gtk_window_set_geometry_hints(gtk(w), nullptr, mask != 0 ? &g : nullptr, static_cast<GdkWindowHints>(mask));
}

// The size the window is about to have: a resize asked for takes effect
// only when the window manager's answer arrives, so the current size may
// still be the old one. The size hints bound it as they will bound GTK.
Size final_size(const Window& w) {
  Size s;
  gtk_window_get_size(GTK_WINDOW(w.widget), &s.width, &s.height);
  if (w.asked_width > 0 && w.asked_height > 0) {
    s.width = w.asked_width;
    s.height = w.asked_height;
  }
  // Each axis is bounded on its own: an asked 1000x700 with a maximum of 900x0 gives 900x700. The
  // maximum is applied last, so it wins over a larger minimum.
  if (w.min_width > 0) s.width = std::max(s.width, w.min_width);
  if (w.min_height > 0) s.height = std::max(s.height, w.min_height);
  if (w.max_width > 0) s.width = std::min(s.width, w.max_width);
  if (w.max_height > 0) s.height = std::min(s.height, w.max_height);
  return s;
}

// A widget that is not realised has no GdkWindow yet and counts as not minimised.
bool is_minimised(const Window& w) {
  GdkWindow* gdkw = gtk_widget_get_window(w.widget);
  return gdkw != nullptr && (gdk_window_get_state(gdkw) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

// A restore that has happened is no longer asked for: a later minimise by
// the player must not be undone by a focus request.
gboolean on_window_state(GtkWidget*, GdkEventWindowState* e, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if ((e->new_window_state & GDK_WINDOW_STATE_ICONIFIED) == 0) w->restore_asked = false;
  // FALSE lets other handlers see the event too.
  return FALSE;
}

void watch_state(Window& w) {
  // Keeps the handler from being connected twice. The signal holds the bare address of `w`, so the
  // Window must neither move nor be freed while its widget can still emit events.
  if (w.watching_state) return;
  w.watching_state = true;
  g_signal_connect(w.widget, "window-state-event", G_CALLBACK(on_window_state), &w);
}

Monitor monitor_record(GdkMonitor* m) {
  GdkRectangle r;
  gdk_monitor_get_geometry(m, &r);
  // GDK reports geometry in scaled units; multiplying gives device pixels, so 1920x1080 at scale 2
  // becomes 3840x2160.
  const int scale = gdk_monitor_get_scale_factor(m);
  Monitor out;
  const char* model = gdk_monitor_get_model(m);
  // The model can be null, from which a std::string must not be built.
  out.name = model != nullptr ? model : "";
  out.x = r.x * scale;
  out.y = r.y * scale;
  out.width = r.width * scale;
  out.height = r.height * scale;
  out.scale = scale;
  return out;
}

}  // namespace

// A closed record keeps its label, so the widget test lets an open window with the same label be
// found behind it. The pointer is borrowed; `app` remains the owner.
Window* find_window(App& app, std::string_view label) {
  for (auto& w : app.windows) {
    if (w->config.label == label && w->widget != nullptr) return w.get();
  }
  return nullptr;
}

std::vector<Window*> windows(App& app) {
  std::vector<Window*> out;
  for (auto& w : app.windows) {
    if (w->widget != nullptr) out.push_back(w.get());
  }
  return out;
}

std::string_view label(const Window& w) { return w.config.label; }

GtkWidget* native_window(const Window& w) { return w.widget; }
WebKitWebView* native_view(const Window& w) { return w.view; }

Status show(Window& w) {
  if (w.widget == nullptr) return closed(w);
  gtk_widget_show_all(w.widget);
  return {};
}

Status hide(Window& w) {
  if (w.widget == nullptr) return closed(w);
  gtk_widget_hide(w.widget);
  return {};
}

Status unminimize(Window& w) {
  if (w.widget == nullptr) return closed(w);
  // Restoring is only a request to the window manager, and the window still reads as minimised
  // until it answers. The flag lets a set_focus in between present the window instead of leaving
  // it down.
  if (is_minimised(w)) {
    w.restore_asked = true;
    watch_state(w);
  }
  gtk_window_deiconify(gtk(w));
  return {};
}

Status minimize(Window& w) {
  if (w.widget == nullptr) return closed(w);
  // Withdraws a restore still pending, so a later set_focus does not bring the window back up.
  w.restore_asked = false;
  gtk_window_iconify(gtk(w));
  return {};
}

Status set_focus(Window& w) {
  if (w.widget == nullptr) return closed(w);
  // Activating a window through the window manager also restores it. A
  // minimised window that nobody asked to restore keeps its state: the page
  // gets the keyboard within it, for when the player brings it back.
  if (is_minimised(w) && !w.restore_asked) {
    gtk_widget_grab_focus(GTK_WIDGET(w.view));
    return {};
  }
  // Activation wants a time in milliseconds, while the monotonic clock counts microseconds. The
  // cast keeps the low 32 bits, the width of a GTK timestamp.
  gtk_window_present_with_time(gtk(w), static_cast<guint32>(g_get_monotonic_time() / 1000));
  return {};
}

Status close(Window& w) {
  if (w.widget == nullptr) return closed(w);
  // Asks for closing as the title bar's button would, so a delete-event handler can still refuse,
  // and the widget may still exist on return.
  gtk_window_close(gtk(w));
  return {};
}

Status toggle_maximize(Window& w) {
  if (w.widget == nullptr) return closed(w);
  // A window that may not be maximised ignores the request and reports success.
  if (!w.config.maximizable) return {};
  if (gtk_window_is_maximized(gtk(w))) {
    gtk_window_unmaximize(gtk(w));
  } else {
    gtk_window_maximize(gtk(w));
  }
  return {};
}

Status start_dragging(Window& w) {
  if (w.widget == nullptr) return closed(w);
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(w.widget));
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return fail("no pointer to drag the window with");
  int x = 0, y = 0;
  // No button event is passed in, so the drag starts from the pointer's current position on the
  // screen, as if with button 1, the primary one.
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(gtk(w), 1, x, y, GDK_CURRENT_TIME);
  return {};
}

Status set_size(Window& w, int width, int height) {
  if (w.widget == nullptr) return closed(w);
  if (width <= 0 || height <= 0) return fail("a window size must be positive");
  // Remembered for final_size: a center straight after this call must reckon with the new size,
  // which GTK may not report yet.
  w.asked_width = width;
  w.asked_height = height;
  gtk_window_set_default_size(gtk(w), width, height);
  gtk_window_resize(gtk(w), width, height);
  return {};
}

Status set_min_size(Window& w, int width, int height) {
  if (w.widget == nullptr) return closed(w);
  // Zero lifts the limit on its axis. GTK takes the hints as one set, so apply_hints sends the
  // maximum again as well.
  w.min_width = width;
  w.min_height = height;
  apply_hints(w);
  return {};
}

Status set_max_size(Window& w, int width, int height) {
  if (w.widget == nullptr) return closed(w);
  // Limits later resizes through the hints and also bounds the size that center reckons with.
  w.max_width = width;
  w.max_height = height;
  apply_hints(w);
  return {};
}

Status center(Window& w) {
  if (w.widget == nullptr) return closed(w);
  GdkDisplay* display = gtk_widget_get_display(w.widget);
  GdkWindow* gdkw = gtk_widget_get_window(w.widget);
  // Prefers the monitor the window is on, then the primary one for a window not yet realised, then
  // the first; a display need not name a primary monitor.
  GdkMonitor* m =
      gdkw != nullptr ? gdk_display_get_monitor_at_window(display, gdkw) : gdk_display_get_primary_monitor(display);
  if (m == nullptr) m = gdk_display_get_monitor(display, 0);
  if (m == nullptr) return fail("no monitor to centre the window on");
  GdkRectangle area;
  gdk_monitor_get_workarea(m, &area);
  const Size size = final_size(w);
  // The work area leaves out panels and may not start at 0. With an area of 1920x1050 at (0, 30)
  // and a window of 800x600, the window goes to (560, 255).
  gtk_window_move(gtk(w), area.x + (area.width - size.width) / 2, area.y + (area.height - size.height) / 2);
  return {};
}

// Reports what GTK knows now, so right after set_size this can still be the old size.
Result<Size> inner_size(const Window& w) {
  if (w.widget == nullptr) return fail(closed(w).error());
  Size s;
  gtk_window_get_size(gtk(w), &s.width, &s.height);
  return s;
}

Result<Monitor> current_monitor(const Window& w) {
  if (w.widget == nullptr) return fail(closed(w).error());
  GdkDisplay* display = gtk_widget_get_display(w.widget);
  GdkWindow* gdkw = gtk_widget_get_window(w.widget);
  // Unlike center, this has no fallback: a window not yet realised is an error, not a guess at the
  // primary monitor.
  GdkMonitor* m = gdkw != nullptr ? gdk_display_get_monitor_at_window(display, gdkw) : nullptr;
  if (m == nullptr) return fail("the window is on no known monitor");
  return monitor_record(m);
}

Result<Monitor> primary_monitor(App&) {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* m = display != nullptr ? gdk_display_get_primary_monitor(display) : nullptr;
  // Without a declared primary monitor, the first one stands in.
  if (m == nullptr && display != nullptr) m = gdk_display_get_monitor(display, 0);
  if (m == nullptr) return fail("no primary monitor");
  return monitor_record(m);
}

std::vector<Monitor> available_monitors(App&) {
  std::vector<Monitor> out;
  GdkDisplay* display = gdk_display_get_default();
  // No display gives an empty list, not an error.
  if (display == nullptr) return out;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
    out.push_back(monitor_record(gdk_display_get_monitor(display, i)));
  return out;
}

}  // namespace b2::shell
