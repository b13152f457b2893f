#pragma once

// Where the program lives and where it may keep its data, as the operating
// system tells it.

#include <optional>
#include <string>

namespace b2::platform {

// The folder that holds the running executable, or "." when the system does
// not tell (or the path has no parent).
std::string executable_folder();

// True when `folder` is a directory (links on the way followed) in which a
// file can be created. The probe file ".brimholt_write_test" is created,
// emptied when present, deleted while still open and closed; it is never
// written or read. A failure is not reported, only answered with false.
bool probe_writable(const std::string& folder);

inline constexpr const char* kWriteProbeName = ".brimholt_write_test";

// The value of an environment variable exactly as set, or nothing when unset.
std::optional<std::string> env(const char* name);

// The per-user local data folder: $XDG_DATA_HOME, else $HOME/.local/share;
// nothing when neither variable is set. An empty variable counts as unset.
std::optional<std::string> user_data_folder();

}  // namespace b2::platform
