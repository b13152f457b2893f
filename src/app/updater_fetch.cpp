/*
 * Streams HTTP responses into the updater's sinks: the head first, then the body chunk by chunk,
 * so no download is held whole here. One function wraps a given client; the other builds its
 * client late and delegates to the first. An error from the client or from a sink ends the
 * transfer and becomes its result.
 */
#include "app/updater_fetch.hpp"

#include <charconv>
#include <mutex>
#include <optional>

namespace b2::app {
namespace {

// The whole value has to be decimal digits that fit 64 bits; "12x", an empty value or an overflow
// counts as no length.
std::optional<std::uint64_t> content_length(const net::Response& r) {
  auto text = r.header("content-length");
  if (!text) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), n);
  if (ec != std::errc{} || end != text->data() + text->size()) return std::nullopt;
  return n;
}

}  // namespace

shell::updater::Fetch http_update_fetch(net::HttpClient client) {
  return [client](const std::string& url, const shell::updater::HeadSink& on_head,
                  const shell::updater::ChunkSink& on_chunk) -> Status {
    auto response = client.get(url).send();
    if (!response) return fail(net::error_chain_text(response.error()));
    if (auto ok = on_head({response->status(), content_length(*response)}); !ok) return ok;
    for (;;) {
      auto chunk = response->next_chunk();
      if (!chunk) return fail(net::error_chain_text(chunk.error()));
      // An empty chunk marks the end of the body, so this is the successful way out.
      if (chunk->empty()) return {};
      if (auto ok = on_chunk(*chunk); !ok) return ok;
    }
  };
}

shell::updater::Fetch production_update_fetch() {
  struct Shared {
    std::mutex mutex;
    std::optional<shell::updater::Fetch> fetch;  // guarded by mutex
  };
  auto shared = std::make_shared<Shared>();
  return [shared](const std::string& url, const shell::updater::HeadSink& on_head,
                  const shell::updater::ChunkSink& on_chunk) -> Status {
    shell::updater::Fetch fetch;
    {
      std::lock_guard lock(shared->mutex);
      if (!shared->fetch) {
        auto client = net::build_http_client();
        if (!client) return fail(client.error());
        shared->fetch = http_update_fetch(std::move(*client));
      }
      // Copied out so that the lock covers only the set-up and transfers can overlap.
      fetch = *shared->fetch;
    }
    return fetch(url, on_head, on_chunk);
  };
}

}  // namespace b2::app
