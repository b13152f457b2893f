#pragma once

// Writing the mirror tree: each game file is read once, and while it is read
// it is hashed, copied and compressed, so a file of any size costs two small
// buffers of memory.

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"
#include "walk.hpp"

namespace b2::mirror {

struct PublishedFile {
  std::string name;
  std::uint64_t size = 0;      // bytes read (and written)
  std::uint64_t hash = 0;      // XXH3-64, seed 0
  std::uint64_t zst_size = 0;  // 0 when no compressed copy was written
  bool compressed = false;
};

// Files at least this large are compressed by several zstd workers, so that
// one big archive does not leave the other cores idle at the end of a run.
inline constexpr std::uint64_t kParallelFileSize = 64ull << 20;

// Copies `file` to files_root/name and, when `compress`, writes
// files_root/name.zst at `level`. The folder must exist.
Result<PublishedFile> publish_file(const GameFile& file, const std::filesystem::path& files_root, bool compress,
                                   int level, int zstd_workers);

// Publishes every file with `threads` workers, the largest files first.
// Stops handing out work at the first failure and reports it. The result is
// in the order of `files`.
Result<std::vector<PublishedFile>> publish_all(const std::vector<GameFile>& files, const std::set<std::string>& no_zst,
                                               const std::filesystem::path& files_root, int level, unsigned threads);

// files.json: one entry a line, in the order given.
std::string manifest_json(const std::vector<PublishedFile>& files);

// files_delete.json: the names, with size and hash 0 (the format needs them).
std::string delete_list_json(const std::vector<std::string>& names);

// Far above any real news document; a file beyond it is refused unread.
inline constexpr std::uint64_t kNewsLimit = 64ull * 1024 * 1024;

// The news document as given, after checking that it is a regular file of
// at most kNewsLimit bytes holding one JSON value.
Result<std::string> read_news(const std::filesystem::path& path);

// Creates `path` (it must not exist) and writes `text`.
Status write_new_file(const std::filesystem::path& path, std::string_view text);

}  // namespace b2::mirror
