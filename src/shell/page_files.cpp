/*
 * Serves page files from a map of slots keyed by the entry's address. A caller tries take_kept
 * first and falls back to load, which decides under the lock whether to keep the file,
 * decompresses unlocked, then locks again to store the copy.
 */
#include "shell/page_files.hpp"

#include <utility>

#include "shell/assets.hpp"

namespace b2::shell {

PageBytes take_kept(PageFiles& files, const AssetEntry& entry) {
  std::lock_guard lock(files.mutex);
  auto it = files.slots.find(&entry);
  if (it == files.slots.end() || !it->second.kept) return nullptr;
  ++it->second.requests;
  return it->second.kept;
}

Result<PageBytes> load(PageFiles& files, const AssetEntry& entry) {
  bool keep = false;
  {
    std::lock_guard lock(files.mutex);
    PageFiles::Slot& slot = files.slots[&entry];
    if (slot.kept) {
      ++slot.requests;
      return slot.kept;
    }
    keep = ++slot.requests >= 2 && files.kept_bytes + entry.original_size <= files.budget;
  }
  auto data = decompress(files.table, entry);
  if (!data) return fail(data.error());
  auto bytes = std::make_shared<const std::string>(std::move(*data));
  if (keep) {
    std::lock_guard lock(files.mutex);
    PageFiles::Slot& slot = files.slots[&entry];
    // Two requests at once may both have decompressed it: keep one copy.
    if (slot.kept) return slot.kept;
    // The budget is tested again because other loads may have used it up while the lock was free;
    // a file that no longer fits is still returned, just not kept.
    if (files.kept_bytes + entry.original_size <= files.budget) {
      slot.kept = bytes;
      files.kept_bytes += entry.original_size;
    }
  }
  return bytes;
}

}  // namespace b2::shell
