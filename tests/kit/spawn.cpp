/*
 * Starts a child through posix_spawn, with file actions that set up its standard streams in the
 * order they were added. It does not wait: the caller gets the pid and has to reap the child.
 */
#include "spawn.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

namespace b2::test {

pid_t spawn_child(const std::vector<std::string>& args, const std::vector<std::string>& env, const SpawnIo& io) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  const std::string out = io.out.empty() ? "/dev/null" : io.out.string();
  if (io.null_stdin) posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // The copy must follow the open above, so that stderr gets the new stdout. err_fd is ignored in
  // this case.
  if (io.err_with_out) {
    posix_spawn_file_actions_adddup2(&fa, STDOUT_FILENO, STDERR_FILENO);
  } else if (io.err_fd >= 0) {
    posix_spawn_file_actions_adddup2(&fa, io.err_fd, STDERR_FILENO);
  }
  pid_t pid = -1;
  // The error comes back as the return value, and pid is unspecified after a failure, so it is set
  // again.
  if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

}  // namespace b2::test
