#pragma once

// Streaming one HTTP GET into one local file, continuing a shorter file left
// by an earlier run with a ranged request.
//
// The body is never held whole: each chunk goes through an 8,192-byte
// buffered writer as it arrives, and its length is added to `counter`
// (atomically) right after. The call blocks its pool thread for the
// transfer; the client's time-outs apply (no byte for the read time-out
// fails the body).

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>

#include "net/http_client.hpp"
#include "platform/result.hpp"

namespace b2::patcher {

// The longest body the update task accepts for a plain file: its manifest
// size. A server that sends more is wrong, and one that never stops would
// otherwise hold an update permit for ever.
std::uint64_t plain_download_limit(std::uint64_t size);
// The longest compressed copy accepted for a file of `size` bytes: the size
// plus room for incompressible data and frame overhead (1/64 of the size
// and 1 MiB), well above what zstd produces for any input.
std::uint64_t compressed_download_limit(std::uint64_t size);

// Creates the folder of `path` with its missing parents. Error: "Failed to
// create directory: {}".
Status make_parent_folders(const std::filesystem::path& path);

// Downloads `url` into `path`. A file that is empty or at least
// `expected_size` long is rewritten from byte 0; a shorter one is continued
// with "Range: bytes={N}-" (a 416 answer drops it and asks once more
// without Range; a 2xx other than 206 rewrites it from byte 0). A file that
// would grow past `length_limit` bytes ends the call with an error.
// Returns the file's final length.
Result<std::uint64_t> download_file(const net::HttpClient& client, const std::string& url,
                                    const std::filesystem::path& path, std::uint64_t expected_size,
                                    std::atomic<std::uint64_t>& counter, std::uint64_t length_limit);

// The body of `url` held in memory, for a compressed copy small enough that
// a file of its own would cost more than the bytes: one GET from byte 0
// (there is nothing to continue), counted per chunk into `counter` like
// download_file, with its texts: "Download failed: {}", "Server returned
// {}", "Download error: {}". A body longer than `length_limit` ends the
// call with an error; an interrupted one leaves nothing behind.
Result<std::string> download_to_memory(const net::HttpClient& client, const std::string& url,
                                       std::atomic<std::uint64_t>& counter, std::uint64_t length_limit);

}  // namespace b2::patcher
