#include "patcher/file_check.hpp"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <new>
#include <numeric>
#include <span>

#include <fmt/format.h>
#include <xxhash.h>
#if defined(__x86_64__) || defined(__i386__)
// The library's run-time choice of the widest vector unit the processor has;
// the plain entry points are built for the baseline instruction set.
#include <xxh_x86dispatch.h>
#endif

#include "patcher/file_io.hpp"
#include "patcher/path_rules.hpp"
#include "platform/os_error.hpp"

namespace b2::patcher {
namespace {

// What one thread needs for hashing, made once per thread and reused for
// every file it hashes: no allocation and no zero-filling per file.
struct Hasher {
  XXH3_state_t* state = XXH3_createState();
  std::unique_ptr<char[]> buffer{new (std::nothrow) char[kHashBlockSize]};
  ~Hasher() { XXH3_freeState(state); }
};

}  // namespace

Result<std::uint64_t> hash_file(const std::filesystem::path& path) {
  auto file = open_read(path.native());
  if (!file) return fail("Failed to open file for hashing: " + platform::system_error_text(file.error()));

  thread_local Hasher hasher;
  if (hasher.state == nullptr || hasher.buffer == nullptr || XXH3_64bits_reset(hasher.state) == XXH_ERROR) {
    return fail("Read error: " + platform::system_error_text(ENOMEM));
  }
  const std::span<char> buffer(hasher.buffer.get(), kHashBlockSize);
  for (;;) {
    auto n = file->read(buffer);
    if (!n) return fail("Read error: " + platform::system_error_text(n.error()));
    if (*n == 0) break;
    XXH3_64bits_update(hasher.state, buffer.data(), *n);
  }
  return XXH3_64bits_digest(hasher.state);
}

bool needs_update(const std::filesystem::path& target, const PatchFile& entry) {
  // One metadata query answers the protection rule's "does it exist", the
  // presence test and the size test alike.
  auto info = platform::file_system().info(target);
  const bool exists = info.has_value();

  // The player's copy of a protected file is never replaced, whatever it
  // holds; a missing one is fetched like any other file.
  if (exists && is_protected_path(entry.file_name)) return false;
  if (!exists) return true;
  // A file of another length is known to differ without reading it.
  if (info->size != entry.size) return true;

  auto hash = hash_file(target);
  if (!hash) return true;
  return *hash != entry.hash;
}

std::vector<std::size_t> check_order(const std::vector<std::uint64_t>& sizes) {
  std::vector<std::size_t> order(sizes.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::ranges::stable_sort(order, std::greater{}, [&](std::size_t i) { return sizes[i]; });
  return order;
}

rt::Task<bool> check_file_task(std::filesystem::path target, PatchFile entry,
                               const std::shared_ptr<rt::Limiter>& permits) {
  // The Limiter holds the job in its queue until a permit is free; the
  // permit is held until needs_update has answered.
  return permits->run([target = std::move(target), entry = std::move(entry)] { return needs_update(target, entry); });
}

}  // namespace b2::patcher
