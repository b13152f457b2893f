/*
 * Replaces a program's file on disk and starts a program in place of this one. stage_beside makes
 * a temporary file next to the target, write_staged fills it, read_staged gives its content back
 * for checking, and commit_staged renames it over the target. A StagedFile owns the descriptor and
 * the temporary name throughout, so giving up at any step before the commit leaves the target as
 * it was.
 */
#include "platform/self_exe.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <string_view>

#include <fmt/format.h>

#include "platform/os_error.hpp"

namespace b2::platform {
namespace {

std::string folder_of(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

Result<std::string> running_executable() {
  // Read once, on the first call, and kept, even if it failed. Call this before a commit: once the
  // running file has been replaced, the kernel's link names it with " (deleted)" at the end.
  static const Result<std::string> pinned = []() -> Result<std::string> {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return fail(system_error_text("readlink /proc/self/exe", errno));
    return std::string(buf, static_cast<std::size_t>(n));
  }();
  return pinned;
}

StagedFile::StagedFile(StagedFile&& o) noexcept
    : fd(o.fd), path(std::move(o.path)), target(std::move(o.target)), committed(o.committed) {
  // The source gives up the descriptor and the name, or its destructor would close and delete what
  // the new object now owns.
  o.fd = -1;
  o.path.clear();
}

StagedFile::~StagedFile() {
  // Linux refuses to execute a file that is open for writing, so a committed StagedFile must be
  // destroyed before exec_program starts its target.
  if (fd >= 0) ::close(fd);
  if (!committed && !path.empty()) (void)::unlink(path.c_str());
}

Result<StagedFile> stage_beside(const std::string& target) {
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) return fail(system_error_text("stat " + target, errno));
  if (!S_ISREG(st.st_mode)) return fail(target + " is not a regular file");
  const std::string folder = folder_of(target);
  // What an update cut off by a crash or a kill left behind.
  const std::string prefix = fmt::format(".{}.update-", name_of(target));
  if (DIR* d = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(d)) {
      // Removes every entry with this prefix, so only one staged file per target may be in use at
      // a time.
      if (std::string_view(e->d_name).starts_with(prefix)) (void)::unlinkat(::dirfd(d), e->d_name, 0);
    }
    ::closedir(d);
  }
  // It must be in the target's own folder because rename cannot cross file systems. mkostemp
  // writes the final name over the X's, so tmpl is the real path afterwards.
  std::string tmpl = fmt::format("{}/.{}.update-XXXXXX", folder, name_of(target));
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) {
    return fail(system_error_text(fmt::format("the launcher's folder {} cannot be written", folder), errno));
  }
  StagedFile f;
  f.fd = fd;
  f.path = tmpl;
  f.target = target;
  return f;
}

Status write_staged(StagedFile& f, std::span<const char> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // write may take only part of the data; the loop goes on from the bytes already done.
    ssize_t n = ::write(f.fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(system_error_text("write " + f.path, errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

Result<std::vector<std::uint8_t>> read_staged(StagedFile& f) {
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return fail(system_error_text("stat " + f.path, errno));
  std::vector<std::uint8_t> out(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (done < out.size()) {
    // pread leaves the descriptor's position alone, so this reads from the start although writing
    // left the position at the end.
    ssize_t n = ::pread(f.fd, out.data() + done, out.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    // Zero means the file ended before the size fstat gave; errno is not set then, so EIO stands
    // in.
    if (n <= 0) return fail(system_error_text("read " + f.path, n < 0 ? errno : EIO));
    done += static_cast<std::size_t>(n);
  }
  return out;
}

Status commit_staged(StagedFile& f) {
  struct stat st {};
  if (::stat(f.target.c_str(), &st) != 0) return fail(system_error_text("stat " + f.target, errno));
  // mkostemp creates the file with mode 0600, so without the target's mode it could not be
  // executed.
  if (::fchmod(f.fd, st.st_mode & 07777) != 0) return fail(system_error_text("chmod " + f.path, errno));
  // The content must be on disk before the name points to it, or a power cut could leave the
  // target empty or incomplete.
  if (::fsync(f.fd) != 0) return fail(system_error_text("fsync " + f.path, errno));
  if (::rename(f.path.c_str(), f.target.c_str()) != 0) {
    return fail(system_error_text(fmt::format("rename {} over {}", f.path, f.target), errno));
  }
  // From here the temporary name no longer exists, and the destructor must not try to delete it.
  f.committed = true;
  // The rename itself reaches the disk with the folder.
  int dir = ::open(folder_of(f.target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Failing to sync the folder is not reported, because the new file is already in place.
  if (dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return {};
}

// Returns only on failure, since success replaces the whole process and runs no destructors. args
// includes the program's own name as its first entry; if empty, the path is used for it.
Status exec_program(const std::string& path, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  if (argv.empty()) argv.push_back(const_cast<char*>(path.c_str()));
  argv.push_back(nullptr);
  // The new program gets the standard streams only, not this one's sockets
  // and files that lack close-on-exec (libraries open some).
  (void)::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  ::execv(path.c_str(), argv.data());
  return fail(system_error_text("exec " + path, errno));
}

}  // namespace b2::platform
