/*
 * Checks the text made from a Windows build and major version, "major (build)", where a
 * whole-number build of 22000 or more makes the major 11.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/os_info.hpp"

namespace b2::platform {
namespace {

TEST(WindowsVersionText, MajorFromTheRegistryUnlessTheBuildSaysEleven) {
  struct Case {
    // Either value may be absent: no build leaves the brackets empty, and no major counts as 0
    // unless the build decides.
    std::optional<std::string> build;
    std::optional<std::uint32_t> major;
    const char* text;
  };
  const Case cases[] = {
      {"19045", 10, "10 (19045)"},           {"22000", 10, "11 (22000)"},
      {"21999", 10, "10 (21999)"},  // the edge itself is not 11
      {"22621", std::nullopt, "11 (22621)"}, {std::nullopt, 10, "10 ()"},
      {"7601", std::nullopt, "0 (7601)"},    {"22000a", 10, "10 (22000a)"},  // not a whole number
      {"99999999999", 6, "6 (99999999999)"},                                 // beyond 32 bits
  };
  for (const auto& c : cases) EXPECT_EQ(windows_version_text(c.build, c.major), c.text) << c.text;
}

}  // namespace
}  // namespace b2::platform
