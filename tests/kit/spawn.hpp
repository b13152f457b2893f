// Starting a test's child program with an environment of its own.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace b2::test {

// Where a child's standard streams go.
struct SpawnIo {
  std::filesystem::path out;  // stdout appended to this file; empty: /dev/null
  bool err_with_out = false;  // stderr joins stdout
  int err_fd = -1;            // else stderr is this descriptor; -1: the test's own
  bool null_stdin = false;    // stdin from /dev/null; else the test's own
};

// Starts args[0] (a path, not looked up) with exactly `env`; the pid, or -1
// when it could not start.
pid_t spawn_child(const std::vector<std::string>& args, const std::vector<std::string>& env, const SpawnIo& io = {});

}  // namespace b2::test
