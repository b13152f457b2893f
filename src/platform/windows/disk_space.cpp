#include "platform/disk_space.hpp"

#include <windows.h>

#include <vector>

#include "platform/os_error.hpp"
#include "platform/windows/wide.hpp"

namespace b2::platform {

namespace fs = std::filesystem;

Result<VolumeSpace> volume_space(const fs::path& folder) {
  ULARGE_INTEGER to_caller{}, total{}, free_all{};
  // The bytes free to this user (quotas applied), not the volume's free clusters.
  if (!GetDiskFreeSpaceExW(win::api_path(folder).c_str(), &to_caller, &total, &free_all)) {
    return fail(system_error_text(static_cast<int>(GetLastError())));
  }
  return VolumeSpace{to_caller.QuadPart, total.QuadPart};
}

Result<fs::path> volume_path(const fs::path& folder) {
  const std::wstring path = win::api_path(folder.empty() ? fs::path(".") : folder);
  DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return fail(system_error_text(static_cast<int>(GetLastError())));
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
  full.resize(n);
  // The volume's root is never longer than the path it was asked for.
  std::vector<wchar_t> root(full.size() + 2);
  if (!GetVolumePathNameW(full.c_str(), root.data(), static_cast<DWORD>(root.size()))) {
    return fail(system_error_text(static_cast<int>(GetLastError())));
  }
  return fs::path(std::wstring(root.data()));
}

}  // namespace b2::platform
