#pragma once

// The b2-patch command:
//
//   b2-patch GAME_FOLDER            one pass against the built-in mirrors
//   b2-patch --pending GAME_FOLDER  whether any file differs from the manifest
//
// A pass writes each "patch-progress" payload as one line, exactly as the
// page receives it, then the result object as the last line (exit 0), or
// the error text as a JSON string (exit 1). The query writes true or false
// (exit 0), or the error text as a JSON string (exit 1). A wrong command
// line writes the usage to `err` (exit 2). Log records go wherever the
// caller has pointed the log sinks.

#include <ostream>
#include <string>
#include <vector>

#include "patcher/patch_pass.hpp"
#include "patcher/pending.hpp"

namespace b2::tools {

// The process settings the tool runs with: a write to a closed pipe (as in
// `b2-patch GAME | head -1`) fails as an error instead of ending the process,
// so the pass goes on and its exit code is the pass's. Called by main.
void ignore_broken_pipes();

// `args` without the program name.
int patch_cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
              const patcher::PassSettings& pass = {}, const patcher::PendingSettings& pending = {});

}  // namespace b2::tools
