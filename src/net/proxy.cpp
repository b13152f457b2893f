#include "net/proxy.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>

#include "platform/ascii.hpp"
#include "platform/runtime.hpp"
#include "platform/shared_library.hpp"

namespace b2::net {
namespace {

bool env_set(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0';
}

bool curl_can_use(std::string_view proxy) {
  constexpr std::array<std::string_view, 6> kSchemes = {"http://",    "https://",  "socks4://",
                                                        "socks4a://", "socks5://", "socks5h://"};
  for (auto s : kSchemes) {
    if (proxy.starts_with(s)) return true;
  }
  return false;
}

const char* first_set(std::initializer_list<const char*> names) {
  for (const char* n : names) {
    if (env_set(n)) return std::getenv(n);
  }
  return nullptr;
}

}  // namespace

bool no_proxy_matches(std::string_view list, std::string_view host) {
  if (list == "*") return true;
  if (host.ends_with('.')) host.remove_suffix(1);
  std::size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && (list[i] == ',' || list[i] == ' ' || list[i] == '\t')) ++i;
    std::size_t start = i;
    while (i < list.size() && list[i] != ',' && list[i] != ' ' && list[i] != '\t') ++i;
    std::string_view entry = list.substr(start, i - start);
    if (entry.ends_with('.')) entry.remove_suffix(1);
    if (entry.starts_with('.')) entry.remove_prefix(1);
    if (entry.empty()) continue;
    if (platform::ascii_iequal(entry, host)) return true;
    if (entry.size() < host.size() && host[host.size() - entry.size() - 1] == '.' &&
        platform::ascii_iequal(entry, host.substr(host.size() - entry.size())))
      return true;
  }
  return false;
}

bool proxy_environment_set() {
  constexpr std::array<const char*, 8> kNames = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                                 "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
  for (const char* n : kNames) {
    if (env_set(n)) return true;
  }
  return false;
}

namespace {

// The four calls of GIO the proxy choice makes, from the library opened at
// the first need. Only a request whose environment names no proxy needs
// them; a program that never has one never maps GIO and its dependencies.
struct Gio {
  decltype(&g_proxy_resolver_get_default) get_default = nullptr;
  decltype(&g_proxy_resolver_lookup) lookup = nullptr;
  decltype(&g_error_free) error_free = nullptr;
  decltype(&g_strfreev) strfreev = nullptr;
};

template <class Fn>
void bind(void* library, const char* name, Fn& fn) {
  fn = reinterpret_cast<Fn>(platform::shared_library_symbol(library, name));
}

// nullptr when GIO cannot be loaded: the desktop then names no proxy.
const Gio* gio() {
  static const Gio* loaded = []() -> const Gio* {
    void* library = platform::open_shared_library("libgio-2.0.so.0");
    if (library == nullptr) return nullptr;
    static Gio g;
    bind(library, "g_proxy_resolver_get_default", g.get_default);
    bind(library, "g_proxy_resolver_lookup", g.lookup);
    bind(library, "g_error_free", g.error_free);
    bind(library, "g_strfreev", g.strfreev);
    if (!g.get_default || !g.lookup || !g.error_free || !g.strfreev) return nullptr;
    return &g;
  }();
  return loaded;
}

GProxyResolver* default_resolver() {
  const Gio* g = gio();
  return g != nullptr ? g->get_default() : nullptr;
}

// The warm-up in flight. Never destroyed: exit() reads it after the
// program's statics are gone.
struct WarmUp {
  std::mutex mutex;
  std::optional<rt::Task<void>> task;  // guarded by mutex
  std::atomic<pid_t> owner{0};         // the process whose pool runs the task
};

WarmUp& warm_up() {
  static auto* w = new WarmUp;
  return *w;
}

// Runs from exit(), before the dynamic loader runs the libraries'
// destructors. Making the resolver loads GIO's proxy modules with dlopen; a
// load that is still going on once those destructors have begun runs the
// constructors of libraries already finished a second time, and GObject's
// registers its fundamental types again and aborts the process. So the
// process ends only after the modules are in.
void wait_for_warm_up() {
  WarmUp& w = warm_up();
  // A forked child has no pool thread that could finish the task (and may
  // have been forked while the mutex was held): it ends at once.
  if (w.owner.load() != ::getpid()) return;
  std::optional<rt::Task<void>> task;
  {
    std::lock_guard lock(w.mutex);
    task = w.task;
  }
  if (task) (void)task->wait();
}

}  // namespace

void warm_up_proxy_resolver() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (proxy_environment_set()) return;
    // Registered before the task starts, so that no exit can come between.
    if (std::atexit(wait_for_warm_up) != 0) return;  // no wait possible: no warm-up either
    WarmUp& w = warm_up();
    std::lock_guard lock(w.mutex);
    // GIO makes the default resolver once, under its own lock; a lookup that
    // comes while this runs waits for it.
    w.task = rt::spawn([] { (void)default_resolver(); });
    w.owner.store(::getpid());
  });
}

ProxyChoice choose_proxy(std::string_view url, std::string_view host) {
  ProxyChoice choice;
  if (proxy_environment_set()) {
    const bool http = url.starts_with("http://");
    // curl ignores the upper-case HTTP_PROXY (a CGI program could be handed
    // one by its caller); a desktop program honours it like every other.
    if (http && !env_set("http_proxy") && env_set("HTTP_PROXY") && !env_set("all_proxy") && !env_set("ALL_PROXY")) {
      choice.curl_proxy = std::getenv("HTTP_PROXY");
    }
    // Only a proxy that curl will use for this request may take over a name
    // we could not resolve; no_proxy alone, a proxy of the other scheme or an
    // exempted host leave the connection to us.
    const char* proxy = http ? first_set({"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
                             : first_set({"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"});
    const char* exempt = first_set({"no_proxy", "NO_PROXY"});
    choice.proxy_possible = proxy != nullptr && !(exempt && no_proxy_matches(exempt, host));
    return choice;
  }
  GProxyResolver* resolver = default_resolver();  // not owned
  const Gio* g = gio();                            // loaded when there is a resolver
  GError* error = nullptr;
  std::string u(url);
  gchar** proxies = resolver ? g->lookup(resolver, u.c_str(), nullptr, &error) : nullptr;
  if (error) g->error_free(error);
  choice.curl_proxy = "";  // direct unless the desktop names a proxy curl can use
  if (proxies) {
    for (gchar** p = proxies; *p; ++p) {
      std::string_view entry(*p);
      if (entry == "direct://") break;
      if (curl_can_use(entry)) {
        choice.curl_proxy = std::string(entry);
        choice.proxy_possible = true;
        break;
      }
    }
    g->strfreev(proxies);
  }
  return choice;
}

}  // namespace b2::net
