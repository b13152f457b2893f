/*
 * Hands GLib's structured log records to the program's own log. The writer picks domain and text
 * out of a record's fields, lets GLib's default filter decide whether to drop it, then maps level
 * and domain to the facade's. Registration runs once per process, since GLib accepts a writer only
 * once.
 */
#include "app/glib_log.hpp"

#include <glib.h>

#include <mutex>
#include <string_view>

#include "platform/log.hpp"

namespace b2::app {

std::string glib_target(const char* domain) {
  if (domain == nullptr || *domain == '\0') return "glib";
  std::string_view d(domain);
  if (d == "GLib" || d == "GLib-GObject" || d == "GLib-GIO" || d == "GLib-Net") return "glib";
  if (d.starts_with("Gtk") || d.starts_with("Gdk")) return "gtk";
  if (d.starts_with("WebKit") || d.starts_with("JavaScriptCore")) return "webkit";
  return "glib::" + std::string(d);
}

namespace {

GLogWriterOutput glib_writer(GLogLevelFlags level, const GLogField* fields, gsize n_fields, gpointer) {
  const char* domain = nullptr;
  std::string message;
  for (gsize i = 0; i < n_fields; ++i) {
    std::string_view key(fields[i].key);
    // A domain given with an explicit length need not end in NUL, so it is passed over and the
    // record goes out under "glib".
    if (key == "GLIB_DOMAIN" && fields[i].length < 0) {
      domain = static_cast<const char*>(fields[i].value);
    } else if (key == "MESSAGE") {
      const char* v = static_cast<const char*>(fields[i].value);
      message = fields[i].length < 0 ? std::string(v) : std::string(v, static_cast<std::size_t>(fields[i].length));
    }
  }
  if (g_log_writer_default_would_drop(level, domain)) return G_LOG_WRITER_HANDLED;
  b2::log::Level l = b2::log::Level::info;
  // Flags are tested from the gravest down, so a record carrying several takes the gravest; one
  // with only custom levels stays at info.
  if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) {
    l = b2::log::Level::error;
  } else if (level & G_LOG_LEVEL_WARNING) {
    l = b2::log::Level::warn;
  } else if (level & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) {
    l = b2::log::Level::info;
  } else if (level & G_LOG_LEVEL_DEBUG) {
    l = b2::log::Level::debug;
  }
  b2::log::write(glib_target(domain), l, message);
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

void route_glib_messages() {
  static std::once_flag once;
  std::call_once(once, [] { g_log_set_writer_func(glib_writer, nullptr, nullptr); });
}

}  // namespace b2::app
