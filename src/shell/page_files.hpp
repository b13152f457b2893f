#pragma once

// The page files as the application's scheme hands them out: decompressed
// once per request, except the files the page asks for again, whose
// decompressed bytes are kept (up to a byte budget) and shared by every
// later answer.
//
// Thread safety: `take_kept` and `load` may be called from any thread at
// once; decompression runs outside the lock.

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/result.hpp"
#include "shell/context.hpp"

namespace b2::shell {

// Bytes of decompressed copies one App keeps at most: the whole of a large
// page's fonts, pictures and video, yet a bound if a page keeps asking for
// ever new files.
inline constexpr std::size_t kKeptPageBytes = std::size_t{24} << 20;

using PageBytes = std::shared_ptr<const std::string>;

struct PageFiles {
  explicit PageFiles(AssetTable t, std::size_t max_kept = kKeptPageBytes) : table(t), budget(max_kept) {}

  const AssetTable table;  // static data of the program: outlives every request
  const std::size_t budget;

  struct Slot {
    unsigned requests = 0;
    PageBytes kept;  // null until the file is asked for a second time
  };
  std::mutex mutex;
  std::unordered_map<const AssetEntry*, Slot> slots;  // guarded by mutex
  std::size_t kept_bytes = 0;                         // guarded by mutex
};

// The kept copy of `entry`, or null (then `load` it). Counts as a request
// only when it answers.
PageBytes take_kept(PageFiles& files, const AssetEntry& entry);

// The bytes of `entry`, decompressed unless a copy is kept; keeps the copy
// from the file's second request on while the budget allows.
Result<PageBytes> load(PageFiles& files, const AssetEntry& entry);

}  // namespace b2::shell
