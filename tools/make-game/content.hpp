#pragma once

// The bytes of generated files. A file is made of segments of kSegmentSize
// bytes, each from a generator seeded by (game seed, file, segment), so any
// thread can make any segment and the result does not depend on the order.

#include <cstddef>
#include <cstdint>
#include <span>

#include "plan.hpp"

namespace b2::game {

inline constexpr std::size_t kSegmentSize = 4u << 20;

// Fills `out` (at most kSegmentSize bytes) with segment `segment` of file
// number `file`.
void fill_segment(Kind kind, std::uint64_t seed, std::uint64_t file, std::uint64_t segment, std::span<char> out);

}  // namespace b2::game
