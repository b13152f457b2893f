#pragma once

// UTF-8 (the program's text) and UTF-16 (what the Windows API takes), and
// the Windows error codes' own messages.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace b2::platform::win {

std::wstring to_wide(std::string_view utf8);
// Unpaired surrogates (a Windows path need not be valid UTF-16) become U+FFFD.
std::string from_wide(std::wstring_view wide);

// A path as the API takes it: the path's own wide form, "/" turned into "\".
std::wstring api_path(const std::filesystem::path& p);

// The message Windows has for an error code, without its trailing line end.
std::string message_of(std::uint32_t code);

}  // namespace b2::platform::win
