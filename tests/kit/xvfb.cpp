/*
 * Starts an Xvfb process and learns its display number through a pipe, then lets callers poll a
 * root window property until a program on that display has announced itself. An empty display
 * string marks a failed start, both between the two start functions and towards the caller. The
 * caller gets the pid and has to end and reap the server.
 */
#include "kit/xvfb.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <thread>

namespace b2::test {

namespace {

XServer start_once(const std::string& screen) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  const std::string fd = std::to_string(fds[1]);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The write end stays open in the server only.
    ::fcntl(fds[1], F_SETFD, 0);
    ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp", "-noreset",
             static_cast<char*>(nullptr));
    std::perror("Xvfb");
    ::_exit(127);
  }
  ::close(fds[1]);
  // Reads up to the newline that ends the number. If the server dies first, the read meets end of
  // file, because the parent has closed its own write end.
  std::string number;
  char c;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(fds[0]);
  if (pid < 0) return {};
  // No number means the child has ended or closed the pipe; waiting here keeps a failed attempt
  // from leaving a zombie.
  if (number.empty()) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return {};
  }
  return {pid, ":" + number};
}

}  // namespace

XServer start_xvfb(const std::string& screen) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    XServer x = start_once(screen);
    if (!x.display.empty()) return x;
    std::fprintf(stderr, "Xvfb ended before it named its display; starting it again\n");
  }
  return {};
}

bool root_property_shows(const std::string& display, const std::string& property, const std::string& shows,
                         std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  const std::string command = "DISPLAY=" + display + " /usr/bin/xprop -root " + property + " 2>/dev/null";
  for (;;) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
      char buf[512];
      std::size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
      ::pclose(p);
    }
    if (out.find(shows) != std::string::npos) return true;
    // Checked after a look at the property, so even a zero limit gets one try.
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace b2::test
