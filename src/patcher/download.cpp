/*
 * Streams an HTTP body into a file or a string, counting bytes as they arrive and refusing a chunk
 * that would pass the limit. For a file, the length on disk first decides between appending and
 * truncating, and the server's status may then overturn that choice. The writer and offset must
 * therefore change together, since offset stands for the file's length including what is still
 * buffered. Content is not verified here, only length against the limit.
 */
#include "patcher/download.hpp"

#include <optional>
#include <utility>

#include <fmt/format.h>

#include "patcher/file_io.hpp"

namespace b2::patcher {

namespace fs = std::filesystem;

std::uint64_t plain_download_limit(std::uint64_t size) { return size; }

std::uint64_t compressed_download_limit(std::uint64_t size) {
  constexpr std::uint64_t kMargin = 1024 * 1024;
  // For a 64 MiB file this is 1 MiB + 1 MiB, so the limit is 66 MiB.
  std::uint64_t extra = size / 64 + kMargin;
  // The comparison comes before the addition because an unsigned sum would wrap to a tiny limit; a
  // huge size gets the largest value instead.
  return size > UINT64_MAX - extra ? UINT64_MAX : size + extra;
}

namespace {

Result<BufferedWriter> create_writer(const fs::path& path, std::string_view what) {
  auto fd = create_truncate(path);
  if (!fd) return fail(fmt::format("{}: {}", what, platform::system_error_text(fd.error())));
  return BufferedWriter(std::move(*fd));
}

}  // namespace

Status make_parent_folders(const fs::path& path) {
  // A bare file name has no folder to create, which counts as success.
  if (!path.has_parent_path()) return {};
  if (auto made = platform::file_system().create_directories(path.parent_path()); !made)
    return fail(fmt::format("Failed to create directory: {}", platform::system_error_text(made.error())));
  return {};
}

Result<std::uint64_t> download_file(const net::HttpClient& client, const std::string& url, const fs::path& path,
                                    std::uint64_t expected_size, std::atomic<std::uint64_t>& counter,
                                    std::uint64_t length_limit) {
  const fs::path& file = path;
  platform::FileSystem& disk = platform::file_system();
  if (auto made = make_parent_folders(path); !made) return fail(std::move(made.error()));

  // Resume decision: only a non-empty file shorter than the expected size
  // is continued; a complete but corrupt one is never appended to.
  // The length of whatever is there, a folder included: the opening below
  // then names what is wrong with it.
  std::uint64_t offset = 0;
  // Optional so that the writer can be dropped and replaced when the server's answer forces a
  // restart.
  std::optional<BufferedWriter> writer;
  auto info = disk.info(path);
  // A failed query counts as length 0 and so leads to a fresh file.
  const std::uint64_t len = info ? info->size : 0;
  // With 1,000 bytes expected, 400 on disk are continued, while 1,000 or more are rewritten. An
  // expected size of 0 always rewrites.
  if (len == 0 || len >= expected_size) {
    auto w = create_writer(file, "Failed to create");
    if (!w) return fail(w.error());
    writer.emplace(std::move(*w));
  } else {
    auto fd = open_append(file);
    if (!fd) return fail(fmt::format("Failed to open for resume: {}", platform::system_error_text(fd.error())));
    offset = len;
    writer.emplace(std::move(*fd));
  }

  auto request = client.get(url);
  if (offset > 0) request.header("Range", fmt::format("bytes={}-", offset));
  auto sent = request.send();
  if (!sent) return fail(fmt::format("Download failed: {}", net::error_chain_text(sent.error())));
  net::Response response = std::move(*sent);

  if (response.status() == 416 && offset > 0) {
    // The server cannot serve the range: start over without one, once.
    response.discard_body();
    // The append writer goes before the file is removed, so that nothing still buffers or writes
    // through the old descriptor.
    writer.reset();
    (void)disk.remove(path);
    // Zero also keeps the later steps from treating the new answer as a continuation.
    offset = 0;
    auto w = create_writer(file, "Failed to create after 416");
    if (!w) return fail(w.error());
    writer.emplace(std::move(*w));
    // No Range header this time, so a second 416 ends as a plain server error below.
    auto again = client.get(url).send();
    if (!again) return fail(fmt::format("Retry after 416 failed: {}", again.error().description));
    response = std::move(*again);
  }

  if (!response.is_success()) {
    // An error page (a 404 for a missing compressed copy, as nginx and
    // object stores send one) is read and dropped: the connection then
    // serves the next request instead of being closed.
    response.discard_body();
    return fail(fmt::format("Server returned {}", response.status_text()));
  }

  // Appending a whole body to the kept part would duplicate its beginning, so the file is
  // truncated first.
  if (offset > 0 && response.status() != 206) {
    // The range was ignored: the body is the whole file.
    writer.reset();
    auto w = create_writer(file, "Failed to create");
    if (!w) return fail(w.error());
    writer.emplace(std::move(*w));
    offset = 0;
  }

  // Kept bytes are counted only once the server has agreed to continue after them; a restart has
  // set offset to 0 and adds nothing. Error returns further down do not take back what was
  // counted.
  if (offset > 0) counter.fetch_add(offset, std::memory_order_relaxed);

  for (;;) {
    auto chunk = response.next_chunk();
    if (!chunk) return fail(fmt::format("Download error: {}", net::error_chain_text(chunk.error())));
    // An empty chunk marks the end of the body.
    if (chunk->empty()) break;
    // The first test keeps the subtraction from going below zero, and subtracting avoids a sum
    // that could wrap. With a limit of 1,000 and offset 900, a chunk of 200 is refused because 900
    // > 800, before any of it is written.
    if (chunk->size() > length_limit || offset > length_limit - chunk->size())
      return fail("Download error: body longer than the expected size");
    if (auto st = writer->write(*chunk); !st) return fail(fmt::format("Write error: {}", st.error()));
    offset += chunk->size();
    counter.fetch_add(chunk->size(), std::memory_order_relaxed);
  }

  // The last bytes may still be in the buffer, so success is reported only after they have been
  // written out.
  if (auto st = writer->flush(); !st) return fail(fmt::format("Flush error: {}", st.error()));
  return offset;
}

Result<std::string> download_to_memory(const net::HttpClient& client, const std::string& url,
                                       std::atomic<std::uint64_t>& counter, std::uint64_t length_limit) {
  auto sent = client.get(url).send();
  if (!sent) return fail(fmt::format("Download failed: {}", net::error_chain_text(sent.error())));
  net::Response response = std::move(*sent);
  if (!response.is_success()) {
    response.discard_body();
    return fail(fmt::format("Server returned {}", response.status_text()));
  }
  std::string body;
  for (;;) {
    auto chunk = response.next_chunk();
    if (!chunk) return fail(fmt::format("Download error: {}", net::error_chain_text(chunk.error())));
    if (chunk->empty()) break;
    // The same overflow-proof test as in download_file, with the body's length in place of offset;
    // a body of exactly length_limit bytes passes.
    if (chunk->size() > length_limit || body.size() > length_limit - chunk->size())
      return fail("Download error: body longer than the expected size");
    body.append(chunk->data(), chunk->size());
    counter.fetch_add(chunk->size(), std::memory_order_relaxed);
  }
  return body;
}

}  // namespace b2::patcher
