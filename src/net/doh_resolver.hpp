#pragma once

// The name resolver of every HttpClient: two DNS-over-HTTPS services, one
// after the other, for IPv4 addresses, and at the same time the system's
// resolver for all addresses; DNS-over-HTTPS addresses first. A successful
// answer is kept for 300 s in one process-wide cache.
//
// Thread safety: every function may be called from any thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/http_client.hpp"
#include "platform/result.hpp"
#include "platform/runtime.hpp"

namespace b2::net {

struct DohProvider {
  std::string url;     // endpoint, no query part
  std::string accept;  // value of the "accept" header
};

// DOH_PROVIDERS: the two built-in endpoints, in the order they are asked.
const std::vector<DohProvider>& doh_providers();

inline constexpr std::chrono::seconds kResolveCacheLifetime{300};
// An answer body larger than this is a parse failure of that provider.
inline constexpr std::size_t kDohBodyLimit = 1024 * 1024;

// A socket address to try; port 0, the HTTP client puts in the request's port.
struct ResolvedAddress {
  std::string ip;  // "127.0.0.1", "::1"
  std::uint16_t port = 0;
  bool is_v6 = false;
};

// "could not resolve host '{}' via DoH or system DNS"
std::string resolve_failure_text(const std::string& host);

struct DohResolver {
  // The addresses to try, in order of preference, or the failure text above.
  rt::Task<std::vector<ResolvedAddress>> resolve(std::string host) const;
  // Merged address list, possibly empty; never fails.
  rt::Task<std::vector<std::string>> resolve_host(std::string host) const;
};

// The HTTP client's own entry: like resolve_host, but once `abandoned` is set
// (the connection attempt gave up) no further provider is asked and nothing
// is stored.
rt::Task<std::vector<std::string>> resolve_host_for_connect(std::string host,
                                                            std::shared_ptr<std::atomic<bool>> abandoned);

// DOH_CLIENT: built on first use, then shared by every resolution. Building
// it can only fail on an internal error, which throws "failed to build DoH client: ...".
HttpClient doh_client();
Result<HttpClient> build_doh_client();

// Test-only: replace the provider list and the system look-up; empty
// members keep the production ones. Also empties the cache. The cache's age
// is read on the process-wide clock (platform/clock.hpp).
struct SystemAnswer {
  std::vector<std::string> v4;
  std::vector<std::string> v6;
};
struct ResolverHooks {
  std::optional<std::vector<DohProvider>> providers;
  std::function<SystemAnswer(const std::string& host)> system_lookup;
};
void set_resolver_hooks_for_test(ResolverHooks hooks);
void clear_resolve_cache_for_test();

// The operating system's answer for a host, IPv4 and IPv6 apart, each in the
// system's order; empty when the look-up fails.
SystemAnswer system_lookup(const std::string& host);

}  // namespace b2::net
