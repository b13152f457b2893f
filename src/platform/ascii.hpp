#pragma once

// Case-insensitive comparison of protocol text (header names, host names,
// file names of processes): only A-Z fold, whatever the locale.

#include <cstddef>
#include <string_view>

namespace b2::platform {

// Same length and equal bytes once A-Z are mapped to a-z; other bytes,
// non-ASCII ones included, compare as they are.
inline bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

}  // namespace b2::platform
