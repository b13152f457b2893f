#include "platform/app_folders.hpp"

#include <windows.h>

#include <vector>

#include "platform/windows/wide.hpp"

namespace b2::platform {

using platform::win::from_wide;
using platform::win::to_wide;

std::string executable_folder() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return ".";
    if (n < buf.size()) {
      std::wstring path(buf.data(), n);
      const auto sep = path.find_last_of(L"\\/");
      if (sep == std::wstring::npos) return ".";
      // "C:\game.exe" lives in "C:\", not in the drive-relative "C:".
      if (sep == 2 && path[1] == L':') return from_wide(path.substr(0, 3));
      return from_wide(path.substr(0, sep));
    }
    // Truncated: the name is longer than the buffer.
    buf.resize(buf.size() * 2);
  }
}

bool probe_writable(const std::string& folder) {
  const std::wstring wfolder = to_wide(folder);
  const DWORD attrs = GetFileAttributesW(wfolder.empty() ? L"." : wfolder.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_DIRECTORY)) return false;
  std::wstring path = wfolder;
  if (!path.empty() && path.back() != L'\\' && path.back() != L'/') path += L'\\';
  path += to_wide(kWriteProbeName);
  // Shared for delete, so that the name can go while the handle is open.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  (void)DeleteFileW(path.c_str());
  CloseHandle(h);
  return true;
}

std::optional<std::string> env(const char* name) {
  const std::wstring wname = to_wide(name);
  SetLastError(ERROR_SUCCESS);
  DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) {
    // Set to the empty text is not the same as unset.
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(n, L'\0');
  n = GetEnvironmentVariableW(wname.c_str(), value.data(), n);
  value.resize(n);
  return from_wide(value);
}

std::optional<std::string> user_data_folder() { return env("LOCALAPPDATA"); }

}  // namespace b2::platform
