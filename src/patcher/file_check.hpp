#pragma once

// Whether the local copy of one manifest entry must be downloaded, and the
// content hash with which the whole engine compares files.
//
// Concurrency: every check of one caller (a patch pass, a pending-updates
// query) runs through that caller's Limiter of kCheckPermits permits. All
// check tasks are handed in at once; those beyond the limit wait as queue
// entries of the Limiter, not as threads, and the blocking file reads run
// on the pool thread of the check that does them. Nothing here writes,
// renames, deletes or logs.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "patcher/manifest.hpp"
#include "platform/result.hpp"
#include "platform/runtime.hpp"

namespace b2::patcher {

inline constexpr std::size_t kCheckPermits = 32;
// Checks handed in as one batch of the caller's Limiter (Limiter::Batches):
// thousands of checks of missing files, each shorter than its own hand-in,
// would otherwise wake a pool thread nearly every one, and the hashing of
// large files starts after this many hand-ins rather than after the last.
inline constexpr std::size_t kCheckBatch = 256;
inline constexpr std::size_t kHashBlockSize = 64 * 1024;

// XXH3-64, seed 0, of the file's content, read in 64 KiB blocks.
// Errors: "Failed to open file for hashing: {}", "Read error: {}", each with
// "<message> (os error N)".
Result<std::uint64_t> hash_file(const std::filesystem::path& path);

// True when the file at `target` must be downloaded for `entry`. `target`
// is local_target(game folder, entry.file_name); the protection rule is
// judged on entry.file_name. A protected file that exists is never
// replaced; a file of another size is answered without being read; every
// failure counts as "download".
bool needs_update(const std::filesystem::path& target, const PatchFile& entry);

// The order in which a caller hands its checks in, as positions into
// `sizes` (the file sizes of the entries to check): largest first, equal
// sizes in their given order. The longest reads start first, so the end of
// the check phase is not one permit reading a big file while the others
// stand idle.
std::vector<std::size_t> check_order(const std::vector<std::uint64_t>& sizes);

// needs_update on the pool, once `permits` (the caller's, made with
// kCheckPermits) grants a permit. A task that fails is to be counted by the
// caller as a file that needs updating.
rt::Task<bool> check_file_task(std::filesystem::path target, PatchFile entry,
                               const std::shared_ptr<rt::Limiter>& permits);

}  // namespace b2::patcher
