/*
 * Opens, checks, creates and closes files through Win32 handles wrapped in File, giving failures
 * back as Windows error codes.
 */
#include "platform/tool_files.hpp"

#include <windows.h>

#include "platform/windows/wide.hpp"

namespace b2::platform {

namespace {
HANDLE handle_of(const File& f) { return reinterpret_cast<HANDLE>(f.handle()); }
// Must run straight after the failing call, since a later API call may overwrite the thread's
// error code.
std::unexpected<int> last_error() { return std::unexpected(static_cast<int>(GetLastError())); }
}  // namespace

// Others may read and write the file meanwhile, but not delete or rename it.
OsResult<File> open_source_file(const std::filesystem::path& path) {
  // The reparse-point flag opens a link itself instead of what it names; the
  // type check then refuses it.
  HANDLE h = CreateFileW(win::api_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_error();
  return File(real_file_system(), reinterpret_cast<FileHandle>(h));
}

OsResult<bool> is_regular_file(const File& file) {
  // Pipes and consoles end here as a plain false, not as an error.
  if (GetFileType(handle_of(file)) != FILE_TYPE_DISK) return false;
  BY_HANDLE_FILE_INFORMATION fi{};
  if (!GetFileInformationByHandle(handle_of(file), &fi)) return last_error();
  return !(fi.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
}

// CREATE_NEW fails when the name exists, so an existing file is never overwritten.
OsResult<File> create_new_file(const std::filesystem::path& path) {
  HANDLE h = CreateFileW(win::api_path(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_error();
  return File(real_file_system(), reinterpret_cast<FileHandle>(h));
}

OsResult<void> close_checked(File& file) {
  // The handle leaves the File first, so the File no longer owns it even if CloseHandle fails.
  const FileHandle h = file.release_handle();
  if (h == kNoFile) return {};
  if (!CloseHandle(reinterpret_cast<HANDLE>(h))) return last_error();
  return {};
}

}  // namespace b2::platform
