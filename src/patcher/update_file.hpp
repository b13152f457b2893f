#pragma once

// The file update task: brings one file of the game client folder up to
// date from the mirrors, reporting its outcome only through PassState.
//
// Concurrency: every update task of a pass runs through the pass's Limiter
// of kUpdatePermits permits; a task waiting for a permit is a queue entry,
// not a thread. A task that holds a permit blocks its pool thread for its
// downloads, its decompression and its pauses, and keeps the permit until
// it ends; the flush of a verified file to the disk is not part of that
// (file_flush.hpp). Entries that write the same local file must not run at the same
// time: start_update_tasks (target_groups.hpp) takes care of that.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/http_client.hpp"
#include "patcher/decompress.hpp"
#include "patcher/file_flush.hpp"
#include "patcher/manifest.hpp"
#include "patcher/pass_state.hpp"
#include "platform/result.hpp"
#include "platform/runtime.hpp"

namespace b2::patcher {

// Attempts per file, two on each mirror base, the active mirror first.
inline constexpr std::uint32_t MAX_RETRIES = 6;
inline constexpr std::size_t kUpdatePermits = 3;
// Small enough that three copies in memory cost nothing worth counting;
// large enough to cover the many small files of a game.
inline constexpr std::uint64_t kMemoryCopyLimit = 256 * 1024;

// Waits and sources of an update task. Production: a 2 s pause (on the
// process-wide clock) before attempts 2 to 6 and the bases of
// net::mirror_file_bases().
struct UpdateSettings {
  std::chrono::milliseconds retry_pause{2000};
  std::function<std::vector<std::string>()> bases;  // empty: net::mirror_file_bases
  FileOpRetry file_retry;                           // of the decompression's openings
  // Where a verified file goes to be flushed to the disk: the pass's own.
  // Empty: the task flushes it itself before it counts the file.
  std::shared_ptr<FileFlusher> flusher;
  // Files of at most this many bytes have their compressed copy held in
  // memory instead of written beside the target.
  std::uint64_t memory_copy_limit = kMemoryCopyLimit;
};

// One attempt: the compressed copy (url + ".zst") into the target's
// compressed copy (into memory for a file of at most
// `settings.memory_copy_limit` bytes) and decoded into `target`; the plain file into `target`
// when the compressed download's error names "404", "403" or "Not Found".
Status download_with_fallback(const net::HttpClient& client, const std::string& url,
                              const std::filesystem::path& target, std::uint64_t expected_size,
                              std::atomic<std::uint64_t>& counter, const UpdateSettings& settings = {});

// What a task does once it holds its permit: sets `current_file`, makes up
// to MAX_RETRIES attempts and verifies the hash (of the bytes decoded, or of
// a plain download read back), hands a decoded file to `settings.flusher`
// (or flushes it itself without one), then adds to `files_done` and answers
// true, or sets `stop`, offers "{} (after {} retries)" to
// `first_error` and answers false. Blocks the calling thread.
bool update_file_now(const std::filesystem::path& game_dir, const PatchFile& entry, const net::HttpClient& client,
                     PassState& state, const UpdateSettings& settings = {});

// The update task of one entry. When `stop` is already set it ends at once
// without a permit; otherwise it waits for a permit of `permits` and runs
// update_file_now. The task's outcome carries nothing.
rt::Task<void> update_one_file(std::filesystem::path game_dir, PatchFile entry, net::HttpClient client,
                               std::shared_ptr<rt::Limiter> permits, std::shared_ptr<PassState> state,
                               UpdateSettings settings = {});

// Like update_one_file for entries that write one local file: they run one
// after another under a single permit, in the order given; an entry after
// the first is skipped when `stop` was set before its turn. An entry with
// the same target, size and hash as the entry verified just before it is
// counted in `files_done` without being fetched again.
rt::Task<void> update_files_in_turn(std::filesystem::path game_dir, std::vector<PatchFile> entries,
                                    net::HttpClient client, std::shared_ptr<rt::Limiter> permits,
                                    std::shared_ptr<PassState> state, UpdateSettings settings = {});

}  // namespace b2::patcher
