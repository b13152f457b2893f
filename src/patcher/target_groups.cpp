/*
 * Sorts manifest entries into groups that share a local file, either as target or as compressed
 * copy, and starts one update task per group. start_update_tasks calls group_by_target, which asks
 * TargetKeys for two comparison keys per entry and joins entries whose keys meet. Entries that
 * share a key therefore go to the same task rather than to two that could run side by side.
 */
#include "patcher/target_groups.hpp"

#include <numeric>
#include <string>
#include <unordered_map>

#include "patcher/local_path.hpp"
#include "patcher/remote_path.hpp"
#include "platform/path_text.hpp"

namespace b2::patcher {

namespace fs = std::filesystem;

namespace {

void fold_ascii_case(std::string& s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

// Expects a root to be its own parent. Each step also points the entry at its grandparent, which
// shortens later walks: with parents {0, 0, 1}, looking up 2 sets parent[2] to 0 and returns 0.
std::size_t find_root(std::vector<std::size_t>& parent, std::size_t i) {
  while (parent[i] != i) {
    parent[i] = parent[parent[i]];
    i = parent[i];
  }
  return i;
}

}  // namespace

// Normalising is purely lexical, so links are not resolved, and only A-Z are folded: names that
// differ in the case of other letters get different keys.
std::string target_key(const fs::path& p) {
  std::string s = platform::path_to_utf8(p.lexically_normal());
  fold_ascii_case(s);
  return s;
}

namespace {

// Every segment is a name of its own, none empty or ".": normalising then
// changes nothing but the separator. ".." never reaches here (unsafe).
bool is_plain(std::string_view name) {
  if (name.empty()) return false;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = name.find_first_of("/\\", start);
    const std::string_view segment = name.substr(start, end == std::string_view::npos ? end : end - start);
    // "data//a.pak" and "data/" both stop here, the second because nothing follows its last
    // separator.
    if (segment.empty() || segment == ".") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

constexpr char kSeparator = static_cast<char>(fs::path::preferred_separator);

}  // namespace

TargetKeys::TargetKeys(const fs::path& game_dir) : game_dir_(game_dir) {
  // Whatever the folder's own form, a one-letter name after it shows where
  // the name's part of a key begins.
  prefix_ = target_key(local_target(game_dir_, "x"));
  prefix_.pop_back();
}

std::pair<std::string, std::string> TargetKeys::of(std::string_view file_name) const {
  // Both branches must spell a file's keys identically, since group_by_target compares them in one
  // map.
  if (!is_plain(file_name)) {
    const fs::path target = local_target(game_dir_, file_name);
    return {target_key(target), target_key(compressed_copy_path(target))};
  }
  std::string key = prefix_;
  key.reserve(prefix_.size() + file_name.size() + 5);
  for (char c : file_name) key += (c == '/' || c == '\\') ? kSeparator : c;
  fold_ascii_case(key);
  const std::size_t cut = key.rfind(kSeparator, std::string::npos);
  // Only the last segment may go to compressed_copy_name: given "data.d/readme" whole, it would
  // find the folder's dot and add ".zst" instead of "..zst".
  const std::size_t last = cut == std::string::npos || cut < prefix_.size() ? prefix_.size() : cut + 1;
  std::string copy = key.substr(0, last) + compressed_copy_name(std::string_view(key).substr(last));
  return {std::move(key), std::move(copy)};
}

std::vector<std::vector<std::size_t>> group_by_target(const fs::path& game_dir, const std::vector<PatchFile>& entries) {
  std::vector<std::size_t> parent(entries.size());
  std::iota(parent.begin(), parent.end(), std::size_t{0});
  std::unordered_map<std::string, std::size_t> owner;  // key -> first entry that uses it
  owner.reserve(2 * entries.size());
  // Joining is transitive. If entry 0 is "a.dll" and entry 1 "a.dll.zst", the copy of 0 has the
  // key of 1's target, so parent[1] becomes 0 and both form one group.
  auto claim = [&](const std::string& key, std::size_t i) {
    auto [it, fresh] = owner.emplace(key, i);
    if (fresh) return;
    std::size_t a = find_root(parent, it->second), b = find_root(parent, i);
    // The smaller index stays the root, so a group's root is its first entry.
    if (a < b)
      parent[b] = a;
    else if (b < a)
      parent[a] = b;
  };
  const TargetKeys keys(game_dir);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    auto [target, copy] = keys.of(entries[i].file_name);
    claim(target, i);
    claim(copy, i);
  }

  std::vector<std::vector<std::size_t>> groups;
  std::unordered_map<std::size_t, std::size_t> group_of_root;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::size_t root = find_root(parent, i);
    // groups.size() is read before the new group is appended, so it is that group's index. Walking
    // i upwards keeps members in manifest order and groups in the order of their first entries.
    auto [it, fresh] = group_of_root.emplace(root, groups.size());
    if (fresh) groups.emplace_back();
    groups[it->second].push_back(i);
  }
  return groups;
}

std::vector<rt::Task<void>> start_update_tasks(const fs::path& game_dir, const std::vector<PatchFile>& entries,
                                               const net::HttpClient& client,
                                               const std::shared_ptr<rt::Limiter>& permits,
                                               const std::shared_ptr<PassState>& state,
                                               const UpdateSettings& settings) {
  std::vector<rt::Task<void>> tasks;
  for (const auto& group : group_by_target(game_dir, entries)) {
    std::vector<PatchFile> members;
    members.reserve(group.size());
    for (std::size_t i : group) members.push_back(entries[i]);
    tasks.push_back(update_files_in_turn(game_dir, std::move(members), client, permits, state, settings));
  }
  return tasks;
}

}  // namespace b2::patcher
