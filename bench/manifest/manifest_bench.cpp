// Decode speed and peak heap of the manifest decoder against nlohmann/json's
// DOM parse of the same text.
// Usage: b2-bench-manifest [ENTRIES] [ROUNDS]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "patcher/manifest.hpp"

namespace {

// Heap accounting of the whole process: every operator new goes through here.
std::atomic<std::size_t> g_live{0};  // atomic
// Highest value g_live has reached since measure last reset it at the start of a round.
std::atomic<std::size_t> g_peak{0};  // atomic

// fetch_add returns the old total, so adding n gives the total right after this allocation. A
// failed exchange reloads peak, and the loop ends once the peak is stored or another thread has
// stored one at least as high.
void note_alloc(std::size_t n) {
  const std::size_t now = g_live.fetch_add(n) + n;
  std::size_t peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}

// Each block carries its size in front, so delete can subtract it.
constexpr std::size_t kHeader = alignof(std::max_align_t);

// The header is as long as the strictest fundamental alignment, so the pointer handed out stays
// aligned as malloc's was. With a 16-byte header, a request for 100 bytes takes 116 from malloc
// but counts as 100.
void* counted_alloc(std::size_t n) {
  void* p = std::malloc(n + kHeader);
  if (p == nullptr) throw std::bad_alloc();
  *static_cast<std::size_t*>(p) = n;
  note_alloc(n);
  return static_cast<char*>(p) + kHeader;
}

// Accepts only null or a pointer from counted_alloc, since it steps back over the header; the size
// must be read before the block is freed.
void counted_free(void* q) noexcept {
  if (q == nullptr) return;
  void* p = static_cast<char*>(q) - kHeader;
  g_live.fetch_sub(*static_cast<std::size_t*>(p));
  std::free(p);
}

// Builds the same text on every run, because the generator starts from a fixed value. Entry 1000
// lands in pack_003/section_24, sizes stay below 50,000,000, and zero entries give an empty array.
std::string make_manifest(std::size_t entries) {
  std::string text = "[\n";
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  for (std::size_t i = 0; i < entries; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    text += fmt::format(
        R"(  {{"fileName": "data/pack_{:03}/section_{:02}/asset_{:06}_{:08x}.dat", "size": {}, "hash": {}}})", i % 997,
        i % 61, i, static_cast<std::uint32_t>(x), x % 50'000'000, x);
    text += i + 1 < entries ? ",\n" : "\n";
  }
  text += "]\n";
  return text;
}

struct Run {
  double seconds = 0;
  std::size_t peak_bytes = 0;  // heap above what was live before the decode
  std::size_t entries = 0;
};

template <class F>
Run measure(int rounds, F decode) {
  Run best{1e30, 0, 0};
  for (int r = 0; r < rounds; ++r) {
    const std::size_t base = g_live.load();
    // The peak restarts from what is live now, so the input text is left out: 50 MB live before
    // and 80 MB at the peak count as 30 MB.
    g_peak.store(base);
    const auto t0 = std::chrono::steady_clock::now();
    // The decoded result dies inside the callable, so freeing it is part of the measured time.
    const std::size_t n = decode();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    best.seconds = std::min(best.seconds, s);
    best.peak_bytes = std::max(best.peak_bytes, g_peak.load() - base);
    best.entries = n;
  }
  return best;
}

}  // namespace

// These replacements belong together: a block from counted_alloc must come back through
// counted_free, as its address is not the one malloc returned. The sized deletes ignore their size
// because the header already holds it.
void* operator new(std::size_t n) { return counted_alloc(n); }
void* operator new[](std::size_t n) { return counted_alloc(n); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }

int main(int argc, char** argv) {
  const std::size_t entries = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100'000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  const std::string text = make_manifest(entries);
  const double mb = static_cast<double>(text.size()) / 1e6;

  const Run sax = measure(rounds, [&] {
    auto files = b2::patcher::decode_manifest(text);
    if (!files) {
      fmt::print(stderr, "decode failed: {}\n", files.error());
      std::exit(1);
    }
    return files->size();
  });
  const Run dom = measure(rounds, [&] {
    auto doc = nlohmann::json::parse(text);
    return doc.size();
  });
  // Guards against comparing decoders that saw different numbers of entries. It also stops a run
  // with zero rounds, where both counts stay 0, unless zero entries were asked for.
  if (sax.entries != entries || dom.entries != entries) {
    fmt::print(stderr, "entry count mismatch\n");
    return 1;
  }

  fmt::print("manifest: {} entries, {:.1f} MB, best of {} rounds\n", entries, mb, rounds);
  fmt::print("  streaming decoder to entries: {:7.1f} MB/s  {:6.1f} ms  peak heap {:7.1f} MB\n", mb / sax.seconds,
             sax.seconds * 1e3, static_cast<double>(sax.peak_bytes) / 1e6);
  fmt::print("  nlohmann DOM parse:           {:7.1f} MB/s  {:6.1f} ms  peak heap {:7.1f} MB\n", mb / dom.seconds,
             dom.seconds * 1e3, static_cast<double>(dom.peak_bytes) / 1e6);
  // Both ratios are turned so that above 1 favours the decoder: 20 ms against 60 ms for the DOM
  // prints 3.00x.
  fmt::print("  speed ratio (decoder / DOM): {:.2f}x   memory ratio (DOM / decoder): {:.2f}x\n",
             dom.seconds / sax.seconds, static_cast<double>(dom.peak_bytes) / static_cast<double>(sax.peak_bytes));
  return 0;
}
