#pragma once

// Keeping two manifest entries that write the same local file from being
// worked on at the same time.
//
// A manifest is expected to name each file once, but "a\b.pak" and
// "a/b.pak" name one file, and so may names that differ only in letter case
// on a folder that ignores case. An entry "x.tar.zst" would also collide
// with the compressed copy of "x.tar". Such entries are serialised: each
// group of colliding entries becomes one update task that works on them in
// manifest order, so the last one decides what the file holds, and every
// entry counts in `files_done` like any other.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "net/http_client.hpp"
#include "patcher/manifest.hpp"
#include "patcher/pass_state.hpp"
#include "patcher/update_file.hpp"
#include "platform/runtime.hpp"

namespace b2::patcher {

// The form in which two local paths are compared: normalised, ASCII case
// folded, so that names a folder ignoring case reads as one file match.
std::string target_key(const std::filesystem::path& p);

// The keys of a manifest name's target and of its compressed copy, equal to
// target_key of local_target and of compressed_copy_path. A name of plain
// segments (none empty or ".") is keyed on its text, after the game folder's
// part worked out once; a pass groups thousands of names before its first
// download.
class TargetKeys {
 public:
  explicit TargetKeys(const std::filesystem::path& game_dir);
  std::pair<std::string, std::string> of(std::string_view file_name) const;

 private:
  std::filesystem::path game_dir_;
  std::string prefix_;  // the game folder's part of every key
};

// Indexes into `entries`, grouped so that two entries whose target or
// compressed copy may be one file (compared after normalising the path and
// folding ASCII case) share a group. Groups are ordered by their first
// entry, indexes within a group ascending. Every name must be safe.
std::vector<std::vector<std::size_t>> group_by_target(const std::filesystem::path& game_dir,
                                                      const std::vector<PatchFile>& entries);

// Starts the update tasks of a pass, one per group, in the order of
// group_by_target. The pass awaits all of them.
std::vector<rt::Task<void>> start_update_tasks(const std::filesystem::path& game_dir,
                                               const std::vector<PatchFile>& entries, const net::HttpClient& client,
                                               const std::shared_ptr<rt::Limiter>& permits,
                                               const std::shared_ptr<PassState>& state,
                                               const UpdateSettings& settings = {});

}  // namespace b2::patcher
