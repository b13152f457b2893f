#pragma once

// The program's own executable: where it is, replacing it in place, and
// starting it again.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/result.hpp"

namespace b2::platform {

// The running executable's path, read once: the first call pins it, so that
// it still names the right file after the file has been replaced (the
// system's own link then names the old, deleted file). Call it at start-up.
Result<std::string> running_executable();

// A new file beside `target`, in the same folder (so that the rename over
// it stays on one file system), under a hidden temporary name. It is removed
// again unless committed; the target is never touched before commit.
struct StagedFile {
  int fd = -1;
  std::string path;
  std::string target;
  bool committed = false;

  StagedFile() = default;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  StagedFile(StagedFile&& o) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  ~StagedFile();
};

// Fails with a text naming the folder when it cannot be written (a
// system-wide install).
Result<StagedFile> stage_beside(const std::string& target);
Status write_staged(StagedFile& f, std::span<const char> bytes);
// What has been written so far.
Result<std::vector<std::uint8_t>> read_staged(StagedFile& f);
// Gives the file the target's permission bits, flushes it to the disk and
// renames it over the target.
Status commit_staged(StagedFile& f);

// Replaces this process with `path`, `args` as its argument list (the first
// one is the program's name) and the same environment. Returns only on
// failure.
Status exec_program(const std::string& path, const std::vector<std::string>& args);

}  // namespace b2::platform
