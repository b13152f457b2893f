#include "net/mirrors.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

namespace b2::net {
namespace {

// The active mirror. Null until the first offer; the first compare-exchange
// that finds it null wins and the pointer is never changed again (outside
// the test reset). Atomic, so readers take no lock.
std::atomic<const std::string*> g_active{nullptr};

// Test seam state. g_has_override is atomic so that production readers
// never take the lock; the table itself is guarded by g_override_mutex.
std::atomic<bool> g_has_override{false};
std::mutex g_override_mutex;
std::optional<std::array<std::string, 3>> g_override;  // guarded by g_override_mutex

// Values dropped by a test reset stay alive here, so a reader that loaded
// the pointer just before the reset still reads a live string.
std::mutex g_retired_mutex;
std::vector<std::unique_ptr<const std::string>> g_retired;  // guarded by g_retired_mutex

}  // namespace

std::vector<std::string> mirror_bases() {
  if (g_has_override.load(std::memory_order_acquire)) {
    std::lock_guard lock(g_override_mutex);
    if (g_override) return {g_override->begin(), g_override->end()};
  }
  return {MIRROR_BASES.begin(), MIRROR_BASES.end()};
}

std::vector<std::string> mirror_urls_for(std::string_view path) {
  std::vector<std::string> urls = mirror_bases();
  for (std::string& url : urls) url.append(path);
  return urls;
}

void set_active_mirror(std::string_view base) {
  if (g_active.load(std::memory_order_acquire) != nullptr) return;
  auto candidate = std::make_unique<const std::string>(base);
  const std::string* expected = nullptr;
  if (g_active.compare_exchange_strong(expected, candidate.get(), std::memory_order_acq_rel)) {
    candidate.release();  // owned by g_active for the life of the process
  }
}

std::string active_mirror() {
  if (const std::string* active = g_active.load(std::memory_order_acquire)) return *active;
  return mirror_bases().front();
}

std::string delete_list_url() { return active_mirror() + "files_delete.json"; }

std::string news_url() { return active_mirror() + "news.json"; }

std::vector<std::string> mirror_file_bases() {
  const std::string active = active_mirror();
  std::vector<std::string> roots;
  roots.reserve(4);
  roots.push_back(active + "files/");
  for (const std::string& base : mirror_bases()) {
    if (base != active) roots.push_back(base + "files/");
  }
  return roots;
}

namespace test_hooks {

void set_mirror_bases(std::array<std::string, 3> bases) {
  std::lock_guard lock(g_override_mutex);
  g_override = std::move(bases);
  g_has_override.store(true, std::memory_order_release);
}

void reset_mirrors() {
  {
    std::lock_guard lock(g_override_mutex);
    g_override.reset();
    g_has_override.store(false, std::memory_order_release);
  }
  if (const std::string* old = g_active.exchange(nullptr, std::memory_order_acq_rel)) {
    std::lock_guard lock(g_retired_mutex);
    g_retired.emplace_back(old);
  }
}

}  // namespace test_hooks
}  // namespace b2::net
