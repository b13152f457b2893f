#include "patcher/update_file.hpp"

#include <exception>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "net/mirrors.hpp"
#include "patcher/download.hpp"
#include "patcher/file_check.hpp"
#include "patcher/file_io.hpp"
#include "patcher/local_path.hpp"
#include "patcher/remote_path.hpp"
#include "platform/clock.hpp"
#include "platform/log.hpp"

namespace b2::patcher {

namespace fs = std::filesystem;

namespace {

bool wants_plain_file(const std::string& error) {
  return error.find("404") != std::string::npos || error.find("403") != std::string::npos ||
         error.find("Not Found") != std::string::npos;
}

void pause(const UpdateSettings& settings) { platform::clock().sleep_for(settings.retry_pause); }

}  // namespace

namespace {

// What one successful attempt leaves: the target, still open when it was
// decoded here (its data then perhaps not yet on the disk), with the hash of
// the bytes written; a plain download leaves neither.
struct Fetched {
  UniqueFd file;
  std::optional<std::uint64_t> hash;
};

Result<Fetched> fetch_file(const net::HttpClient& client, const std::string& url, const fs::path& target,
                           std::uint64_t expected_size, std::atomic<std::uint64_t>& counter,
                           const UpdateSettings& settings) {
  const fs::path compressed = compressed_copy_path(target);
  const std::string compressed_url = url + ".zst";
  const bool memory_copy = expected_size <= settings.memory_copy_limit;
  std::string body;  // the compressed copy, when it is held in memory
  // A compressed copy left by an earlier run is never continued. Removing
  // it outright answers "is it there" too: nothing there, nothing removed.
  remove_file_quietly(compressed);

  std::string error;  // of the compressed download
  auto decode = [&]() -> Result<Fetched> {
    try {
      auto decoded = memory_copy ? decompress_zst_buffer_unflushed(body, target, expected_size, settings.file_retry)
                                 : decompress_zst_unflushed(compressed, target, expected_size, settings.file_retry);
      if (!decoded) return fail(std::move(decoded.error()));
      return Fetched{std::move(decoded->file), decoded->hash};
    } catch (...) {
      return fail(fmt::format("Decompress task failed: {}", rt::current_exception_text()));
    }
  };
  if (memory_copy) {
    // No file of its own: creating and deleting one costs a small file more
    // than its transfer, and a copy is never continued anyway.
    if (auto made = make_parent_folders(target); !made) return fail(std::move(made.error()));
    // A folder that takes no new file fails the attempt as creating the copy
    // there would have, before a byte is fetched in vain.
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    if (auto may = platform::file_system().may_create_in(folder); !may)
      return fail(fmt::format("Failed to create: {}", platform::system_error_text(may.error())));
    auto held = download_to_memory(client, compressed_url, counter, compressed_download_limit(expected_size));
    if (held) {
      body = std::move(*held);
      return decode();
    }
    error = std::move(held.error());
  } else {
    auto written = download_file(client, compressed_url, compressed, expected_size, counter,
                                 compressed_download_limit(expected_size));
    if (written) return decode();
    error = std::move(written.error());
    remove_file_quietly(compressed);
  }
  if (!wants_plain_file(error)) return fail(std::move(error));
  log::info(log::kPatcher, "No .zst available for {}, falling back to uncompressed", url);
  auto plain = download_file(client, url, target, expected_size, counter, plain_download_limit(expected_size));
  if (!plain) return fail(plain.error());
  return Fetched{};
}

}  // namespace

Status download_with_fallback(const net::HttpClient& client, const std::string& url, const fs::path& target,
                              std::uint64_t expected_size, std::atomic<std::uint64_t>& counter,
                              const UpdateSettings& settings) {
  auto fetched = fetch_file(client, url, target, expected_size, counter, settings);
  if (!fetched) return fail(std::move(fetched.error()));
  if (fetched->file) (void)sync_to_disk(fetched->file);
  return {};
}

bool update_file_now(const fs::path& game_dir, const PatchFile& entry, const net::HttpClient& client, PassState& state,
                     const UpdateSettings& settings) {
  const std::string& name = entry.file_name;
  (void)state.set_current_file(name);

  const fs::path target = local_target(game_dir, name);
  const std::string remote = remote_path(name);
  const std::vector<std::string> bases = settings.bases ? settings.bases() : net::mirror_file_bases();
  if (bases.empty()) {
    // Never the case with the built-in table; without a base there is
    // nothing to try, which is a failure of the file like any other.
    log::error(log::kPatcher, "Failed to download {} after {} retries: {}", name, MAX_RETRIES, "no mirror");
    state.stop.store(true, std::memory_order_relaxed);
    state.offer_first_error(fmt::format("{} (after {} retries)", "no mirror", MAX_RETRIES));
    return false;
  }

  std::string last_error;
  for (std::uint32_t attempt = 1; attempt <= MAX_RETRIES; ++attempt) {
    if (attempt >= 2) {
      log::warn(log::kPatcher, "Retry {}/{} for {}", attempt, MAX_RETRIES, name);
      // Files only: a folder where a file of the manifest goes is the
      // player's, and the attempt fails over it instead.
      remove_file_quietly(target);
      remove_file_quietly(compressed_copy_path(target));
      pause(settings);
    }
    const std::string& base = bases[((attempt - 1) / 2) % bases.size()];
    if (attempt >= 2) log::warn(log::kPatcher, "  from {}", base);

    auto done = fetch_file(client, base + remote, target, entry.size, state.bytes_downloaded, settings);
    if (!done) {
      log::error(log::kPatcher, "Download error for {}: {}", name, done.error());
      last_error = done.error();
      continue;
    }
    // A decoded file was hashed on its way to the disk; a plain download is
    // read back.
    auto hash = done->hash ? Result<std::uint64_t>(*done->hash) : hash_file(target);
    if (!hash) {
      log::error(log::kPatcher, "Hash error for {}: {}", name, hash.error());
      last_error = hash.error();
      continue;
    }
    if (*hash != entry.hash) {
      last_error = fmt::format("Hash mismatch for {}", name);
      log::error(log::kPatcher, "{}", last_error);
      remove_file_quietly(target);
      continue;
    }
    if (done->file) {
      if (settings.flusher) {
        settings.flusher->hand(std::move(done->file), target, name);
      } else {
        // Without a pass to wait for the flush, it happens here, and its
        // failure is ignored as the decompression's own flush was.
        (void)sync_to_disk(done->file);
        done->file.reset();
      }
    }
    state.files_done.fetch_add(1, std::memory_order_relaxed);
    return true;
  }

  log::error(log::kPatcher, "Failed to download {} after {} retries: {}", name, MAX_RETRIES, last_error);
  state.stop.store(true, std::memory_order_relaxed);
  state.offer_first_error(fmt::format("{} (after {} retries)", last_error, MAX_RETRIES));
  return false;
}

rt::Task<void> update_files_in_turn(fs::path game_dir, std::vector<PatchFile> entries, net::HttpClient client,
                                    std::shared_ptr<rt::Limiter> permits, std::shared_ptr<PassState> state,
                                    UpdateSettings settings) {
  // A task that first runs after a file has failed does nothing at all.
  if (entries.empty() || state->stop.load(std::memory_order_relaxed)) return rt::ready();
  return permits->run([game_dir = std::move(game_dir), entries = std::move(entries), client = std::move(client),
                       state = std::move(state), settings = std::move(settings)] {
    // The entry verified last, with its target: a later entry that asks for
    // the same file with the same size and hash is already in place, so a
    // manifest that names one file many times costs one download.
    const PatchFile* done = nullptr;
    fs::path done_target;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      // Each later entry of the group is a task whose first run is now.
      if (i > 0 && state->stop.load(std::memory_order_relaxed)) return;
      const PatchFile& entry = entries[i];
      fs::path target = local_target(game_dir, entry.file_name).lexically_normal();
      if (done != nullptr && done->size == entry.size && done->hash == entry.hash && target == done_target) {
        state->files_done.fetch_add(1, std::memory_order_relaxed);
        continue;
      }
      if (update_file_now(game_dir, entry, client, *state, settings)) {
        done = &entry;
        done_target = std::move(target);
      } else {
        done = nullptr;
      }
    }
  });
}

rt::Task<void> update_one_file(fs::path game_dir, PatchFile entry, net::HttpClient client,
                               std::shared_ptr<rt::Limiter> permits, std::shared_ptr<PassState> state,
                               UpdateSettings settings) {
  std::vector<PatchFile> one;
  one.push_back(std::move(entry));
  return update_files_in_turn(std::move(game_dir), std::move(one), std::move(client), std::move(permits),
                              std::move(state), std::move(settings));
}

}  // namespace b2::patcher
