#pragma once

// The one logging facade of the process. A record has a target (the module
// path, "app_lib::patcher"), a level and a message. Every target shares one
// list of sinks, so the start-up code decides once where records go; until it
// does, they go to standard error.
//
// Line format: "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message\n", UTC.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>

namespace b2::log {

inline constexpr std::string_view kApp = "app_lib";
inline constexpr std::string_view kPatcher = "app_lib::patcher";
inline constexpr std::string_view kLauncher = "app_lib::launcher";
inline constexpr std::string_view kNet = "app_lib::net";
// The web-view shell is not part of the program's own modules: its records
// carry a target of their own, like GLib's and WebKit's.
inline constexpr std::string_view kShell = "shell";

enum class Level { error, warn, info, debug, trace };

// The spdlog pattern of the line format, and a formatter that applies it,
// for sinks that are made elsewhere.
std::unique_ptr<spdlog::formatter> make_line_formatter();

// The logger of a target, made on first use with the current sinks.
std::shared_ptr<spdlog::logger> logger(std::string_view target);

// Replaces the sinks of every target, present and future. Each sink gets the
// line formatter. Call it before other threads log (start-up, test set-up):
// a logger's sink list is not guarded against records in flight.
void set_sinks(std::vector<spdlog::sink_ptr> sinks);
std::vector<spdlog::sink_ptr> sinks();

void write(std::string_view target, Level level, std::string_view message);

template <class... A>
void error(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  write(target, Level::error, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  write(target, Level::warn, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void info(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  write(target, Level::info, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void debug(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  write(target, Level::debug, fmt::format(f, std::forward<A>(a)...));
}

}  // namespace b2::log
