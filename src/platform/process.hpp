#pragma once

// Starting programs the player owns (the game client and its configuration
// tool) and reading the process list.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/os_error.hpp"
#include "platform/result.hpp"

namespace b2::platform {

// A started child. The launcher never ends it: release_child hands it to a
// reaper so that no zombie stays, and nothing is done when the launcher exits.
struct ChildProcess {
  int pid = -1;
};

// Starts `exe` with `cwd` as its working folder, no arguments, the launcher's
// environment and standard streams, and no other descriptor of the launcher.
// The user's execute bit is added first when it is missing, since the game
// files arrive without modes. The error is the system error text.
Result<ChildProcess> spawn_child(const std::filesystem::path& exe, const std::filesystem::path& cwd);

// The child's exit code when it has ended, in the 32-bit form that the exit
// code hints are keyed by: a normal exit gives its status; a segmentation
// fault or bus error 0xC0000005, an abort 0xC0000409, another signal N
// 128 + N, and the loader's 127 (a missing shared library) 0xC0000135.
// Empty while it runs, and when the question itself fails.
std::optional<std::uint32_t> poll_exit(ChildProcess& child);

// Lets the child go: it is reaped in the background once it ends.
void release_child(ChildProcess child);

// Maps a wait status to the exit code form above.
std::uint32_t exit_code_from_wait_status(int status);

struct ProcessInfo {
  std::string name;                     // the executable's file name, as far as the system tells it
  std::optional<std::string> exe_path;  // empty when the system refused to tell
};

// A fresh snapshot of every running process.
std::vector<ProcessInfo> list_processes();

// This process's id.
std::uint64_t current_process_id();

// Writing to a closed pipe or socket then fails with EPIPE instead of ending
// the process.
void ignore_broken_pipes();

}  // namespace b2::platform
