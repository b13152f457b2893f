#pragma once

// GLib's, GTK's and WebKit's own messages in the log facade: the desktop
// libraries of the GTK shell write through GLib's structured log writer.

#include <string>

namespace b2::app {

// Routes GLib, GTK and WebKit messages (GLib's structured log writer) into
// the facade, each under a target of its own ("glib", "gtk", "webkit", or
// "glib::<domain>"). Messages that GLib's own filter drops (debug and info
// without G_MESSAGES_DEBUG) stay dropped.
void route_glib_messages();

// The facade target of a GLib log domain.
std::string glib_target(const char* domain);

}  // namespace b2::app
