/*
 * Describes the system from the registry's version key and the program from compile-time facts; a
 * registry value that is missing or of another type becomes nullopt.
 */
#include "platform/os_info.hpp"

#include <windows.h>

#include <fmt/format.h>

#include "platform/windows/wide.hpp"

namespace b2::platform {
namespace {

constexpr const wchar_t* kVersionKey = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

std::optional<std::string> read_string(const wchar_t* name) {
  DWORD bytes = 0;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, kVersionKey, name, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) != ERROR_SUCCESS)
    return std::nullopt;
  // The size is in bytes and counts the terminator: "19045" takes 12, so 12 / 2 + 1 = 7 characters
  // are reserved.
  std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
  if (RegGetValueW(HKEY_LOCAL_MACHINE, kVersionKey, name, RRF_RT_REG_SZ, nullptr, value.data(), &bytes) !=
      ERROR_SUCCESS)
    return std::nullopt;
  // The second call has set bytes to what it copied, terminator included; the loop below strips
  // it, so no NUL reaches the text.
  value.resize(bytes / sizeof(wchar_t));
  while (!value.empty() && value.back() == L'\0') value.pop_back();
  return platform::win::from_wide(value);
}

std::optional<std::uint32_t> read_number(const wchar_t* name) {
  DWORD value = 0, bytes = sizeof value;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, kVersionKey, name, RRF_RT_REG_DWORD, nullptr, &value, &bytes) != ERROR_SUCCESS)
    return std::nullopt;
  return value;
}

}  // namespace

const char* os_family() { return "Windows"; }

std::optional<std::string> os_pretty_name() {
  return windows_version_text(read_string(L"CurrentBuildNumber"), read_number(L"CurrentMajorVersionNumber"));
}

std::optional<std::string> kernel_release() { return read_string(L"CurrentBuildNumber"); }

// The architecture the program was built for, not the machine's: an x86 build on 64-bit Windows
// still answers "x86".
const char* build_architecture() {
#if defined(__i386__)
  return "x86";
#elif defined(__x86_64__)
  return "x86_64";
#else
  return "unknown";
#endif
}

int build_pointer_bits() { return static_cast<int>(sizeof(void*) * 8); }

// The release files belong to Linux; a Windows build never reads them.
std::optional<std::string> pretty_name_from_os_release(const std::string&) { return std::nullopt; }

}  // namespace b2::platform
