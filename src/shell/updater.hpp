#pragma once

// The launcher's self-updater, without GTK: the update document on the
// mirrors, the check, the verified download and the install over the running
// executable. The shell's "updater|..." operations run these on the task
// pool; tests run them directly.
//
// The HTTP transfer is handed in (`Fetch`): the shell knows no HTTP client,
// the start-up code gives it the program's own.
//
// Thread safety: every function may run on any thread; a Settings is only
// read.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace b2::shell::updater {

struct FetchHead {
  int status = 0;
  std::optional<std::uint64_t> content_length;  // as announced by the server
};
using HeadSink = std::function<Status(const FetchHead&)>;
using ChunkSink = std::function<Status(std::span<const char>)>;
// GETs `url`: `on_head` once with the response head, then `on_chunk` with
// each piece of the body as it arrives. An error of a sink stops the
// transfer and is returned unchanged; a transfer failure (connection, read
// time-out, a body cut short) is returned as its text.
using Fetch = std::function<Status(const std::string& url, const HeadSink& on_head, const ChunkSink& on_chunk)>;

// Sane bounds, counted while the bytes arrive.
struct Limits {
  std::size_t document_bytes = 64 * 1024;
  std::size_t signature_bytes = 4 * 1024;
  std::uint64_t package_bytes = 512ull * 1024 * 1024;
  // A document that keeps trickling in is given up after this long (a
  // stalled one already fails on the client's read time-out).
  std::chrono::milliseconds document_time{30'000};
};

struct Settings {
  std::vector<std::string> endpoints;  // "{{target}}" and "{{arch}}" still in place, asked in order
  std::string target;                  // "linux"
  std::string arch;                    // "x86_64"
  std::string pubkey;                  // Base64 of a minisign public-key file
  std::string current_version;         // the running version, "1.2.1"
  std::string executable;              // the file an update replaces
  Fetch fetch;
  Limits limits;
};

// A newer version that an endpoint announced.
struct Update {
  std::string version;
  std::string current_version;
  std::optional<std::string> date;  // as the document gives it
  std::optional<std::string> notes;
  std::string url;        // the package, absolute
  std::string signature;  // the minisign signature file's text
  std::string endpoint;   // the document's address
};

std::string fill_endpoint(std::string_view endpoint, std::string_view target, std::string_view arch);

// Reads an update document fetched from `document_url` (relative package
// addresses are resolved against it).
Result<Update> parse_document(std::string_view text, const std::string& document_url, const Limits& limits);

// Asks the endpoints in order; the first valid document decides. None when
// its version is not above the running one. When every endpoint fails, the
// error names the last one and its cause.
Result<std::optional<Update>> check(const Settings& settings);

struct Progress {
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::size_t chunk_length)> chunk;
  std::function<void()> finished;
};

// Downloads `update`'s package beside the running executable, verifies it
// against the configured key and renames it over the executable. On any
// failure the executable is left as it was and nothing stays behind.
Status download_and_install(const Settings& settings, const Update& update, const Progress& progress);

}  // namespace b2::shell::updater
