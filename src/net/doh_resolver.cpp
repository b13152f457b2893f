/*
 * Resolves host names by asking the DNS-over-HTTPS providers and the system at the same time, then
 * merging both answers. A request first looks in the process-wide cache; a miss runs on a spawned
 * task, which waits for both sources and stores a non-empty result. The cache and the test hooks
 * have a mutex each, and the two are not held together. The providers are reached through a
 * separate client that does not use this resolver.
 */
#include "net/doh_resolver.hpp"

#include <fmt/format.h>

#include <map>
#include <mutex>
#include <stdexcept>

#include "b2/build_config.hpp"
#include "net/doh_response.hpp"
#include "platform/clock.hpp"
#include "platform/log.hpp"
#include "platform/name_lookup.hpp"

namespace b2::net {
namespace {

using Clock = std::chrono::steady_clock;

struct CacheEntry {
  std::vector<std::string> addresses;  // never empty
  Clock::time_point stored;
};

std::mutex g_cache_mutex;
std::map<std::string, CacheEntry> g_cache;  // RESOLVE_CACHE; guarded by g_cache_mutex

std::mutex g_hooks_mutex;
std::shared_ptr<const ResolverHooks> g_hooks;  // guarded by g_hooks_mutex; null in production

// Hands out a shared snapshot: a resolution keeps the hooks it began with, even when they are
// replaced while it runs.
std::shared_ptr<const ResolverHooks> hooks() {
  std::lock_guard lock(g_hooks_mutex);
  return g_hooks;
}

Clock::time_point now(const ResolverHooks*) { return platform::clock().now(); }

std::optional<std::vector<std::string>> cached(const std::string& host, const ResolverHooks* h) {
  std::lock_guard lock(g_cache_mutex);
  auto it = g_cache.find(host);
  if (it == g_cache.end()) return std::nullopt;
  auto t = now(h);
  // A clock that reads earlier than the stored time gives age zero, so the entry counts as fresh
  // instead of having a negative age.
  auto age = t < it->second.stored ? Clock::duration::zero() : t - it->second.stored;
  // An entry exactly 300 s old is already stale. It stays in the map until a later store for the
  // same host replaces it.
  if (age >= kResolveCacheLifetime) return std::nullopt;
  return it->second.addresses;
}

void store(const std::string& host, const std::vector<std::string>& addresses, const ResolverHooks* h) {
  std::lock_guard lock(g_cache_mutex);
  g_cache[host] = CacheEntry{addresses, now(h)};
}

// One provider after another; the first that gives an address ends the query.
std::vector<std::string> doh_query(const std::string& host, const std::vector<DohProvider>& providers,
                                   const std::atomic<bool>& abandoned) {
  for (const auto& p : providers) {
    // Checked only between providers: a request already under way runs to its end or its time-out.
    if (abandoned.load()) return {};
    HttpClient client = doh_client();
    auto response = client.get(p.url).header("accept", p.accept).query({{"name", host}, {"type", "A"}}).send();
    if (!response) {
      log::warn(log::kNet, "DoH ({}) request failed for {}: {}", p.url, host, error_chain_text(response.error()));
      continue;
    }
    if (!response->is_success()) {
      log::warn(log::kNet, "DoH ({}) returned status {} for {}", p.url, response->status_text(), host);
      continue;
    }
    auto body = response->text(kDohBodyLimit);
    if (!body) {
      log::warn(log::kNet, "DoH ({}) parse failed for {}: {}", p.url, host, body.error().description);
      continue;
    }
    auto parsed = parse_doh_response(*body);
    if (!parsed) {
      log::warn(log::kNet, "DoH ({}) parse failed for {}: {}", p.url, host, parsed.error());
      continue;
    }
    auto addresses = ipv4_addresses(*parsed);
    // A valid answer without a usable IPv4 address is not final; the next provider is asked, with
    // nothing logged.
    if (!addresses.empty()) {
      log::info(log::kNet, "DoH ({}) resolved {} -> {} IPv4 address(es)", p.url, host, addresses.size());
      return addresses;
    }
  }
  return {};
}

std::vector<std::string> resolve_now(const std::string& host, const std::shared_ptr<const ResolverHooks>& h,
                                     const std::shared_ptr<std::atomic<bool>>& abandoned) {
  auto lookup = h && h->system_lookup ? h->system_lookup : system_lookup;
  // The system look-up blocks a pool thread of its own while this one asks
  // the providers; neither cancels the other.
  auto sys_task = rt::spawn([lookup, host] { return lookup(host); });
  // Refers into the hooks or into the static list without a copy; the hooks stay alive through the
  // caller's shared pointer.
  const auto& providers = h && h->providers ? *h->providers : doh_providers();
  std::vector<std::string> doh;
  std::string doh_failure;
  try {
    doh = doh_query(host, providers, *abandoned);
  } catch (...) {
    // The exception is kept as text so that the system task is still waited for; it is thrown
    // again after that, and the system's addresses are then not used.
    doh_failure = rt::current_exception_text();
  }
  const auto& sys = sys_task.wait();
  if (!doh_failure.empty()) throw std::runtime_error(doh_failure);
  SystemAnswer empty;
  // A failed system task counts as an empty answer, so the providers' addresses alone can still
  // serve.
  const SystemAnswer& answer = sys ? *sys : empty;
  auto merged = merge_addresses(doh, answer.v4, answer.v6);
  // An empty result is not cached, so the next request asks again; this also keeps the rule that a
  // cache entry has addresses.
  if (!merged.empty() && !abandoned->load()) store(host, merged, h.get());
  return merged;
}

}  // namespace

const std::vector<DohProvider>& doh_providers() {
  static const std::vector<DohProvider> providers = [] {
    std::vector<DohProvider> out;
    for (auto url : build::kDohProviders) out.push_back(DohProvider{std::string(url), "application/dns-json"});
    return out;
  }();
  return providers;
}

std::string resolve_failure_text(const std::string& host) {
  return fmt::format("could not resolve host '{}' via DoH or system DNS", host);
}

// A cache hit returns a finished task without starting a thread's work. Two simultaneous misses
// for one host both run the full query, and the later store wins.
rt::Task<std::vector<std::string>> resolve_host_for_connect(std::string host,
                                                            std::shared_ptr<std::atomic<bool>> abandoned) {
  auto h = hooks();
  if (auto hit = cached(host, h.get())) return rt::ready<std::vector<std::string>>(std::move(*hit));
  return rt::spawn([host = std::move(host), h, abandoned] { return resolve_now(host, h, abandoned); });
}

rt::Task<std::vector<std::string>> DohResolver::resolve_host(std::string host) const {
  // Nobody else holds this flag, so the resolution is not abandoned and runs to its end.
  return resolve_host_for_connect(std::move(host), std::make_shared<std::atomic<bool>>(false));
}

// Chains onto resolve_host and settles its own promise from the callback, so no thread blocks in
// between. Here an empty list turns into the failure text, which resolve_host itself leaves to its
// caller.
rt::Task<std::vector<ResolvedAddress>> DohResolver::resolve(std::string host) const {
  rt::Promise<std::vector<ResolvedAddress>> promise;
  auto inner = resolve_host(host);
  inner.then([promise, host](const Result<std::vector<std::string>>& r) {
    Result<std::vector<ResolvedAddress>> out;
    if (!r) {
      out = fail(r.error());
    } else if (r->empty()) {
      out = fail(resolve_failure_text(host));
    } else {
      std::vector<ResolvedAddress> list;
      // Only IPv6 text contains a colon, so that is enough to tell the families apart.
      for (const auto& ip : *r) list.push_back(ResolvedAddress{ip, 0, ip.find(':') != std::string::npos});
      out = std::move(list);
    }
    promise.set(std::move(out));
  });
  return promise.task();
}

Result<HttpClient> build_doh_client() {
  ClientSettings s;
  s.send_user_agent = false;
  // With the DNS-over-HTTPS resolver switched on, looking up a provider's own host name would lead
  // back into this resolver.
  s.resolve_with_doh = false;
  s.connect_timeout = std::chrono::seconds(5);
  // The limit holds for each request, so two providers that both hang can take about 16 s
  // together.
  s.total_timeout = std::chrono::seconds(8);
  s.read_timeout = std::chrono::milliseconds(0);  // the total time-out bounds it
  s.idle_lifetime = std::chrono::seconds(90);
  s.tcp_keepalive = std::chrono::milliseconds(0);
  return build_http_client_with(std::move(s));
}

HttpClient doh_client() {
  // Function-local static: a second caller waits while the first builds it.
  static const HttpClient client = [] {
    auto c = build_doh_client();
    // When the initializer throws, the static stays unbuilt and the next call tries again;
    // resolve_now catches the exception raised during a query.
    if (!c) throw std::runtime_error("failed to build DoH client: " + c.error());
    return std::move(*c);
  }();
  return client;
}

SystemAnswer system_lookup(const std::string& host) {
  auto found = platform::system_lookup(host);
  SystemAnswer out;
  out.v4 = std::move(found.v4);
  out.v6 = std::move(found.v6);
  return out;
}

void set_resolver_hooks_for_test(ResolverHooks h) {
  {
    std::lock_guard lock(g_hooks_mutex);
    g_hooks = std::make_shared<const ResolverHooks>(std::move(h));
  }
  // Called after the hooks' lock is released, so that addresses found with the earlier hooks are
  // not served from the cache.
  clear_resolve_cache_for_test();
}

void clear_resolve_cache_for_test() {
  std::lock_guard lock(g_cache_mutex);
  g_cache.clear();
}

}  // namespace b2::net
