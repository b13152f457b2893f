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

std::size_t find_root(std::vector<std::size_t>& parent, std::size_t i) {
  while (parent[i] != i) {
    parent[i] = parent[parent[i]];
    i = parent[i];
  }
  return i;
}

}  // namespace

std::string target_key(const fs::path& p) {
  std::string s = platform::path_to_utf8(p.lexically_normal());
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::vector<std::vector<std::size_t>> group_by_target(const fs::path& game_dir, const std::vector<PatchFile>& entries) {
  std::vector<std::size_t> parent(entries.size());
  std::iota(parent.begin(), parent.end(), std::size_t{0});
  std::unordered_map<std::string, std::size_t> owner;  // key -> first entry that uses it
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
  for (std::size_t i = 0; i < entries.size(); ++i) {
    fs::path target = local_target(game_dir, entries[i].file_name);
    claim(target_key(target), i);
    claim(target_key(compressed_copy_path(target)), i);
  }

  std::vector<std::vector<std::size_t>> groups;
  std::unordered_map<std::size_t, std::size_t> group_of_root;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::size_t root = find_root(parent, i);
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
