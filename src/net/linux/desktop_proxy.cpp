#include "net/desktop_proxy.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "net/proxy.hpp"
#include "platform/runtime.hpp"
#include "platform/shared_library.hpp"

namespace b2::net {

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

std::vector<std::string> desktop_proxies(std::string_view url) {
  std::vector<std::string> out;
  GProxyResolver* resolver = default_resolver();  // not owned
  const Gio* g = gio();                           // loaded when there is a resolver
  GError* error = nullptr;
  std::string u(url);
  gchar** proxies = resolver ? g->lookup(resolver, u.c_str(), nullptr, &error) : nullptr;
  if (error) g->error_free(error);
  if (proxies) {
    for (gchar** p = proxies; *p; ++p) out.emplace_back(*p);
    g->strfreev(proxies);
  }
  return out;
}

}  // namespace b2::net
