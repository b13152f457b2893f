#pragma once

// The manifest "files.json" and the delete list "files_delete.json": their
// one entry type, the decoder, and the requests that fetch them.
//
// Both documents are one JSON array of entries. The decoder is a streaming
// one: it builds the entries as the text goes by and no tree of the
// document, and it never passes a size or hash through a floating-point
// type. One bad element makes the whole document invalid.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_client.hpp"
#include "platform/result.hpp"

namespace b2::patcher {

// One entry of the manifest or of the delete list.
struct PatchFile {
  std::string file_name;   // "fileName": relative to the game folder, "/" or "\" between folders
  std::uint64_t size = 0;  // "size": length in bytes
  std::uint64_t hash = 0;  // "hash": XXH3-64, seed 0, of the content

  bool operator==(const PatchFile&) const = default;
};

// The longest manifest or delete list that is decoded, far above any real
// one (a manifest of a hundred thousand files is a few megabytes): a longer
// document is invalid, however it goes on, so a mirror that sends an endless
// body costs neither memory nor more than this much reading.
inline constexpr std::size_t kMaxDocumentBytes = 64 * 1024 * 1024;

// Decodes a whole document. The error text describes where it went wrong;
// it never quotes the document's own strings.
Result<std::vector<PatchFile>> decode_manifest(std::string_view text);

// Decodes the body of `response` as it arrives, holding one piece of it at
// a time; reading stops at the first fault or past kMaxDocumentBytes. A body
// that cannot be read, and a document that does not decode, are both an
// HttpError; the content type is not looked at.
std::expected<std::vector<PatchFile>, net::HttpError> read_manifest_json(net::Response& response);

// The retry schedule of one manifest fetch.
struct ManifestFetchSchedule {
  // The pauses before the attempts on one mirror; its size is the number
  // of attempts per mirror.
  std::vector<std::chrono::milliseconds> pauses{std::chrono::milliseconds{0}, std::chrono::milliseconds{600},
                                                std::chrono::milliseconds{1500}, std::chrono::milliseconds{3500}};
  // Each is slept on the process-wide clock: the current pool thread waits.
};

// Asks the mirrors in built-in order for "files.json". The first mirror
// that answers 200-299 becomes the active mirror (if none is yet) before
// its body is decoded, and its answer ends the fetch either way. Blocks the
// calling pool thread for the requests and the pauses.
Result<std::vector<PatchFile>> fetch_manifest(const net::HttpClient& client,
                                              const ManifestFetchSchedule& schedule = {});

// The delete list from the active mirror, asked once: an empty list when the
// request fails or the status is not 200-299; nullopt (unusable) when a
// 200-299 body does not decode. Logs nothing.
std::optional<std::vector<PatchFile>> fetch_delete_list(const net::HttpClient& client);
// The same from `url`, built by the caller at the moment it chose.
std::optional<std::vector<PatchFile>> fetch_delete_list(const net::HttpClient& client, const std::string& url);

}  // namespace b2::patcher
