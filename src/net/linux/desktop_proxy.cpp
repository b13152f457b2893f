#include "net/desktop_proxy.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "net/proxy.hpp"
#include "platform/runtime.hpp"

namespace b2::net {

namespace {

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
    w.task = rt::spawn([] { (void)g_proxy_resolver_get_default(); });
    w.owner.store(::getpid());
  });
}

std::vector<std::string> desktop_proxies(std::string_view url) {
  std::vector<std::string> out;
  GProxyResolver* resolver = g_proxy_resolver_get_default();  // not owned
  GError* error = nullptr;
  std::string u(url);
  gchar** proxies = resolver ? g_proxy_resolver_lookup(resolver, u.c_str(), nullptr, &error) : nullptr;
  if (error) g_error_free(error);
  if (proxies) {
    for (gchar** p = proxies; *p; ++p) out.emplace_back(*p);
    g_strfreev(proxies);
  }
  return out;
}

}  // namespace b2::net
