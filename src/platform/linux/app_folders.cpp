/*
 * Answers where the running program sits, whether a folder accepts new files, and where the user's
 * data belongs. The answers do not depend on each other and share no state. A failed lookup comes
 * back as ".", false or nullopt, with no reason given.
 */
#include "platform/app_folders.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace b2::platform {

std::string executable_folder() {
  std::vector<char> buf(PATH_MAX + 1);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return ".";
    // readlink cuts a long path without an error, so a result that fills the buffer may be
    // incomplete. Only a shorter one is accepted; otherwise the buffer doubles and the link is
    // read again.
    if (static_cast<std::size_t>(n) < buf.size()) {
      std::string path(buf.data(), static_cast<std::size_t>(n));
      auto slash = path.rfind('/');
      if (slash == std::string::npos) return ".";
      if (slash == 0) return "/";
      return path.substr(0, slash);
    }
    buf.resize(buf.size() * 2);
  }
}

bool probe_writable(const std::string& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  std::string path = folder.empty() ? std::string(kWriteProbeName) : folder + "/" + kWriteProbeName;
  // Creating a file also catches a read-only mount, which the folder's mode bits would not show.
  // O_NOFOLLOW makes a link of this name fail the probe instead of having its target truncated.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return false;
  // Deleted while open, so the name is gone even if the close fails.
  (void)::unlink(path.c_str());
  ::close(fd);
  return true;
}

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::optional<std::string> user_data_folder() {
  // An empty variable counts as unset, as the XDG base-directory rules say.
  if (auto xdg = env("XDG_DATA_HOME"); xdg && !xdg->empty()) return xdg;
  if (auto home = env("HOME"); home && !home->empty()) return *home + "/.local/share";
  return std::nullopt;
}

}  // namespace b2::platform
