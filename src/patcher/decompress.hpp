#pragma once

// Turning a downloaded compressed copy (a zstd stream of one or more frames)
// into the target file, and the short retry of the two file openings while
// another process holds a file.
//
// decompress_zst_file blocks: run it on a pool thread. It streams through
// one input buffer of ZSTD_DStreamInSize() bytes and one 8,192-byte output
// buffer, whatever the file's size, and stops as soon as the decoded output
// passes the expected size, so a corrupt or hostile copy cannot fill the
// disk.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "patcher/file_io.hpp"
#include "platform/result.hpp"

namespace b2::patcher {

// Pauses between the attempts of retry_file_op: its size plus one is the
// number of attempts. They are spent on the process-wide clock.
struct FileOpRetry {
  std::vector<std::chrono::milliseconds> pauses{std::chrono::milliseconds{50}, std::chrono::milliseconds{150},
                                                std::chrono::milliseconds{400}, std::chrono::milliseconds{900}};
};

// Whether a failed opening is worth another attempt: the file is in use or
// access is denied (platform::is_in_use_or_denied).
bool is_retryable_open_error(int errnum);

// Runs `open` until it succeeds, fails with an error that is not retryable,
// or has failed 1 + pauses.size() times, blocking the thread for the pauses.
// Error: "{caller}: <message> (os error N)" of the last failure.
Result<UniqueFd> retry_file_op(std::string_view caller, const std::function<OpenResult()>& open,
                               const FileOpRetry& retry = {});

// "{file name}.bak{pid}" beside `target` ("file" when it has no file name).
std::filesystem::path side_file_path(const std::filesystem::path& target);

// Moves an existing target aside (to its side file, deleted at once when
// possible), decodes `compressed` into a new `target`, checks the decoded
// length against `expected_size` and deletes `compressed`.
// Errors: "Failed to open zst: ...", "Failed to create output: ...",
// "Zstd decoder error: {}", "Zstd decompress error: {}" ("incomplete frame"
// for a stream cut short, the library's error name otherwise),
// "Flush error: {}", and "Decompressed size mismatch: got {} bytes,
// expected {} (corrupt .zst on server)" (with "more than N" for a stream
// that went past the expected size N, where decoding stopped). A folder at
// `target` is left in place; creating the file over it then fails.
// Flushes the target to the disk (its failure ignored) before it returns.
Status decompress_zst_file(const std::filesystem::path& compressed, const std::filesystem::path& target,
                           std::uint64_t expected_size, const FileOpRetry& retry = {});

// The target as decompress_zst_unflushed leaves it: still open, its data
// perhaps not yet on the disk, and the XXH3-64 (seed 0) of what was written.
struct DecodedFile {
  UniqueFd file;
  std::uint64_t hash = 0;
};

// decompress_zst_file without the flush to disk, for a caller that flushes
// the file later and would otherwise read it back to hash it. Same errors.
Result<DecodedFile> decompress_zst_unflushed(const std::filesystem::path& compressed,
                                             const std::filesystem::path& target, std::uint64_t expected_size,
                                             const FileOpRetry& retry = {});

// decompress_zst_unflushed of a compressed copy held in memory: no file to
// open or delete, the same steps and texts otherwise.
Result<DecodedFile> decompress_zst_buffer_unflushed(std::string_view compressed, const std::filesystem::path& target,
                                                    std::uint64_t expected_size, const FileOpRetry& retry = {});

}  // namespace b2::patcher
