/*
 * Converts between UTF-8 and UTF-16 and builds on that for API paths and system error texts. Both
 * conversions call the API twice, once for the length and once to fill the string.
 */
#include "platform/windows/wide.hpp"

#include <windows.h>

namespace b2::platform::win {

std::wstring to_wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  // The explicit length means no terminator is counted: the two bytes of "é" give n = 1.
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string from_wide(std::wstring_view wide) {
  if (wide.empty()) return {};
  // Without WC_ERR_INVALID_CHARS the conversion writes U+FFFD for a lone
  // surrogate instead of failing.
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring api_path(const std::filesystem::path& p) {
  std::wstring w = p.wstring();
  for (auto& c : w)
    if (c == L'/') c = L'\\';
  return w;
}

std::string message_of(std::uint32_t code) {
  wchar_t* buf = nullptr;
  // The system allocates buf, hence the LocalFree below. IGNORE_INSERTS leaves placeholders such
  // as %1 in the text, as there are no arguments to fill them.
  const DWORD n =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::wstring text = n && buf ? std::wstring(buf, n) : std::wstring();
  if (buf) LocalFree(buf);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
  // Covers both an unknown code and a message that was only white space.
  if (text.empty()) return "Unknown error";
  return from_wide(text);
}

}  // namespace b2::platform::win
