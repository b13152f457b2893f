#pragma once

// Semantic versions as the self-updater compares them: MAJOR.MINOR.PATCH with
// an optional pre-release ("-rc.1") and build text ("+abc"), which takes no
// part in the order.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace b2::shell::updater {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;  // the dot-separated pre-release identifiers
  std::string build;
};

// "1.3.0", "2.0.0-rc.1+7"; no leading "v", no leading zeros.
Result<Version> parse_version(std::string_view text);

// Precedence: the numbers, then a version without pre-release is above one
// with; identifiers compare numerically when both are numbers, numbers sort
// below words, and a longer list wins a tie. The build text is ignored.
std::strong_ordering compare(const Version& a, const Version& b);

}  // namespace b2::shell::updater
