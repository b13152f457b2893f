#pragma once

// One launcher per user session. The first process holds an flock on
// "<identifier>.lock" and listens on the Unix socket "<identifier>.sock",
// both in $XDG_RUNTIME_DIR (else in a folder of the user's, mode 0700, under
// /tmp). A later process that finds the lock taken connects, sends
// "cwd|arg0|arg1...", waits for the answer and ends; the first process hands
// the message to its callback on the GLib main thread.
//
// The lock goes with the process (also on kill -9), so a socket file that
// outlived its process is simply replaced by the next first process.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace b2::shell {

struct HandOver {
  std::string cwd;                // empty when it is not valid UTF-8
  std::vector<std::string> args;  // the program's path first
};

std::string encode_hand_over(const HandOver& h);
HandOver decode_hand_over(std::string_view text);

// This process's working folder and arguments (from /proc/self/cmdline), as
// a second launch sends them.
HandOver current_hand_over();

enum class InstanceRole {
  first,        // this process is the launcher; hand-overs reach the callback
  handed_over,  // another launcher runs and has handled the message: end with 0
  alone,        // the lock is taken but nobody answers: run as a full instance
};

// Called on the thread of the default GLib main context, once per hand-over.
using HandOverCallback = std::function<void(const HandOver&)>;

struct SingleInstanceSettings {
  std::string identifier = "com.brimholt2.launcher";
  // Where the lock and the socket live; empty: $XDG_RUNTIME_DIR or the
  // private folder under /tmp.
  std::string folder;
  // How long a second process waits for the first one's answer.
  std::chrono::milliseconds answer_timeout{30'000};
};

// The folder of the lock and the socket: $XDG_RUNTIME_DIR when set, else
// "/tmp/<identifier>-<uid>", created 0700 and accepted only when it is a real
// folder (not a link) of this user that nobody else may enter.
Result<std::string> instance_folder(const std::string& identifier);
// The same check for any folder under /tmp-like places (for tests).
Result<std::string> private_folder(const std::string& path);

// Runs the check. In the first process the listener stays for the life of
// the process and runs on the default GLib main context. A failure to set
// anything up is returned; the caller then simply runs as a full instance.
Result<InstanceRole> claim_single_instance(const SingleInstanceSettings& settings, const HandOver& mine,
                                           HandOverCallback on_hand_over);

// For a restart: the first process gives up its socket and lock, so that
// the program it starts next (the same process after exec) claims them
// rather than handing over to the one that is ending. Nothing when this
// process is not the first. `reclaim_single_instance` takes them back, with
// the same callback, when the restart did not happen.
void release_single_instance();
Result<InstanceRole> reclaim_single_instance();

}  // namespace b2::shell
