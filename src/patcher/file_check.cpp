#include "patcher/file_check.hpp"

#include <cerrno>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <xxhash.h>
#if defined(__x86_64__) || defined(__i386__)
// The library's run-time choice of the widest vector unit the processor has;
// the plain entry points are built for the baseline instruction set.
#include <xxh_x86dispatch.h>
#endif

#include "patcher/path_rules.hpp"

namespace b2::patcher {
namespace {

std::string os_error_text(int code) { return fmt::format("{} (os error {})", std::system_category().message(code), code); }

// Closes the descriptor on every way out.
struct FileHandle {
  int fd = -1;
  ~FileHandle() {
    if (fd >= 0) ::close(fd);
  }
};

struct HashState {
  XXH3_state_t* state = XXH3_createState();
  ~HashState() { XXH3_freeState(state); }
};

}  // namespace

Result<std::uint64_t> hash_file(const std::filesystem::path& path) {
  FileHandle file;
  do {
    file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (file.fd < 0 && errno == EINTR);
  if (file.fd < 0) return fail("Failed to open file for hashing: " + os_error_text(errno));

  HashState hash;
  if (hash.state == nullptr || XXH3_64bits_reset(hash.state) == XXH_ERROR) {
    return fail("Read error: " + os_error_text(ENOMEM));
  }
  std::vector<char> buffer(kHashBlockSize);  // zero-filled; one per call
  for (;;) {
    const ssize_t n = ::read(file.fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("Read error: " + os_error_text(errno));
    }
    if (n == 0) break;
    XXH3_64bits_update(hash.state, buffer.data(), static_cast<std::size_t>(n));
  }
  return XXH3_64bits_digest(hash.state);
}

bool needs_update(const std::filesystem::path& target, const PatchFile& entry) {
  // One metadata query answers the protection rule's "does it exist", the
  // presence test and the size test alike.
  struct stat info {};
  const bool exists = ::stat(target.c_str(), &info) == 0;

  // The player's copy of a protected file is never replaced, whatever it
  // holds; a missing one is fetched like any other file.
  if (exists && is_protected_path(entry.file_name)) return false;
  if (!exists) return true;
  // A file of another length is known to differ without reading it.
  if (static_cast<std::uint64_t>(info.st_size) != entry.size) return true;

  auto hash = hash_file(target);
  if (!hash) return true;
  return *hash != entry.hash;
}

rt::Task<bool> check_file_task(std::filesystem::path target, PatchFile entry,
                               const std::shared_ptr<rt::Limiter>& permits) {
  // The Limiter holds the job in its queue until a permit is free; the
  // permit is held until needs_update has answered.
  return permits->run([target = std::move(target), entry = std::move(entry)] { return needs_update(target, entry); });
}

}  // namespace b2::patcher
