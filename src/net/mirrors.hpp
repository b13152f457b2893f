#pragma once

// The three built-in mirrors and every URL made from them.
//
// All URLs are plain concatenations: each base ends with "/" and the paths
// appended to it never begin with one; nothing is escaped or normalised.
//
// Thread safety: every function may be called from any thread. The active
// mirror is a once-set cell: the first offer is kept, later offers are
// dropped, and a reader never waits (before the cell is set it reads the
// first built-in base).

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "b2/build_config.hpp"

namespace b2::net {

// In order: a public object-storage bucket, then two hosts of the product's
// domain. The manifest is always asked of the first one first.
inline constexpr std::array<std::string_view, 3> MIRROR_BASES = b2::build::kMirrorBases;

// The bases in use: MIRROR_BASES, unless a test has put its own in place.
std::vector<std::string> mirror_bases();

// Each base in table order followed by `path`; the active mirror plays no part.
std::vector<std::string> mirror_urls_for(std::string_view path);

// Keeps `base` as the active mirror if none is kept yet; else does nothing.
void set_active_mirror(std::string_view base);

// The active mirror, or the first base while none is set.
std::string active_mirror();

std::string delete_list_url();  // active mirror + "files_delete.json"
std::string news_url();         // active mirror + "news.json"

// Roots of the game files: the active mirror + "files/" first, then every
// other base (compared byte for byte) + "files/" in table order.
std::vector<std::string> mirror_file_bases();

// Test seams. Tests run their mirrors on loopback ports picked at start, and
// a test binary runs many cases in one process.
namespace test_hooks {
// Replaces the table that mirror_bases() answers; call before other threads
// use the URLs.
void set_mirror_bases(std::array<std::string, 3> bases);
// Back to MIRROR_BASES and an empty active mirror.
void reset_mirrors();
}  // namespace test_hooks

}  // namespace b2::net
