/*
 * Thin forwards to the platform layer; the three openings differ only in the OpenMode they pass.
 */
#include "patcher/file_io.hpp"

namespace b2::patcher {

using platform::OpenMode;

OpenResult open_read(const std::filesystem::path& path) { return platform::open_file(path, OpenMode::read); }
OpenResult create_truncate(const std::filesystem::path& path) {
  return platform::open_file(path, OpenMode::create_truncate);
}
OpenResult open_append(const std::filesystem::path& path) { return platform::open_file(path, OpenMode::append); }

// The cast drops the unlink result, so a file already missing passes unnoticed.
void remove_file_quietly(const std::filesystem::path& path) { (void)platform::file_system().unlink(path); }

}  // namespace b2::patcher
