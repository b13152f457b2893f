#include "platform/file_system.hpp"

#include <windows.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "platform/windows/wide.hpp"

namespace b2::platform {

namespace {

HANDLE handle_of(FileHandle h) { return reinterpret_cast<HANDLE>(h); }

std::unexpected<int> last_error() { return std::unexpected(static_cast<int>(GetLastError())); }

// Every file is opened so that other processes may still read, write and
// delete it: a compressed copy is deleted while the decoder holds it, and a
// game client or a virus scanner may look at a file while it is checked.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

FileInfo info_of(DWORD attributes, DWORD size_high, DWORD size_low) {
  return FileInfo{(static_cast<std::uint64_t>(size_high) << 32) | size_low,
                  (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0};
}

// A chunk that a DWORD count can carry.
DWORD chunk(std::size_t n) { return static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30)); }

class WindowsFileSystem final : public FileSystem {
 public:
  OsResult<FileHandle> open(const std::filesystem::path& path, OpenMode mode) override {
    // Appending handles carry no FILE_WRITE_DATA, so every write lands at the
    // end as with O_APPEND; reading the attributes is what info() needs.
    constexpr DWORD kAppend = FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE;
    DWORD access = GENERIC_READ, disposition = OPEN_EXISTING;
    switch (mode) {
      case OpenMode::read: break;
      case OpenMode::create_truncate:
        access = GENERIC_WRITE | FILE_READ_ATTRIBUTES;
        disposition = CREATE_ALWAYS;
        break;
      case OpenMode::append:
        access = kAppend;
        disposition = OPEN_EXISTING;
        break;
      case OpenMode::append_create:
        access = kAppend;
        disposition = OPEN_ALWAYS;
        break;
    }
    HANDLE h = CreateFileW(win::api_path(path).c_str(), access, kShareAll, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_error();
    return reinterpret_cast<FileHandle>(h);
  }

  OsResult<std::size_t> read(FileHandle file, std::span<char> into) override {
    DWORD n = 0;
    if (!ReadFile(handle_of(file), into.data(), chunk(into.size()), &n, nullptr)) {
      // The write end of a pipe closed: the end of the data.
      if (GetLastError() == ERROR_BROKEN_PIPE) return 0;
      return last_error();
    }
    return n;
  }

  OsResult<std::size_t> write(FileHandle file, std::span<const char> data) override {
    DWORD n = 0;
    if (!WriteFile(handle_of(file), data.data(), chunk(data.size()), &n, nullptr)) return last_error();
    return n;
  }

  OsResult<void> sync(FileHandle file) override {
    if (!FlushFileBuffers(handle_of(file))) return last_error();
    return {};
  }

  void close(FileHandle file) override { (void)CloseHandle(handle_of(file)); }

  OsResult<FileInfo> info(FileHandle file) override {
    BY_HANDLE_FILE_INFORMATION fi{};
    if (!GetFileInformationByHandle(handle_of(file), &fi)) return last_error();
    return info_of(fi.dwFileAttributes, fi.nFileSizeHigh, fi.nFileSizeLow);
  }

  OsResult<FileInfo> info(const std::filesystem::path& path) override {
    // Opening for the attributes only reads metadata through links; the
    // backup flag lets a folder be opened too.
    HANDLE h = CreateFileW(win::api_path(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_error();
    auto out = info(reinterpret_cast<FileHandle>(h));
    CloseHandle(h);
    return out;
  }

  OsResult<FileInfo> link_info(const std::filesystem::path& path) override {
    WIN32_FILE_ATTRIBUTE_DATA d{};
    if (!GetFileAttributesExW(win::api_path(path).c_str(), GetFileExInfoStandard, &d)) return last_error();
    return info_of(d.dwFileAttributes, d.nFileSizeHigh, d.nFileSizeLow);
  }

  OsResult<void> rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    // Within one volume, like rename(2): no copy across volumes.
    if (!MoveFileExW(win::api_path(from).c_str(), win::api_path(to).c_str(), MOVEFILE_REPLACE_EXISTING)) {
      return last_error();
    }
    return {};
  }

  OsResult<void> unlink(const std::filesystem::path& path) override {
    if (!DeleteFileW(win::api_path(path).c_str())) return last_error();
    return {};
  }

  OsResult<void> remove(const std::filesystem::path& path) override {
    const std::wstring p = win::api_path(path);
    const DWORD attrs = GetFileAttributesW(p.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) {
      const DWORD err = GetLastError();
      if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return {};
      return std::unexpected(static_cast<int>(err));
    }
    const BOOL ok = (attrs & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(p.c_str()) : DeleteFileW(p.c_str());
    if (!ok) return last_error();
    return {};
  }

  OsResult<void> create_directories(const std::filesystem::path& path) override {
    // From the top down: the nearest existing ancestor, then each missing folder.
    std::vector<std::filesystem::path> missing;
    for (std::filesystem::path p = path; !p.empty(); p = p.parent_path()) {
      const DWORD attrs = GetFileAttributesW(win::api_path(p).c_str());
      if (attrs != INVALID_FILE_ATTRIBUTES) {
        if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) return std::unexpected(static_cast<int>(ERROR_ALREADY_EXISTS));
        break;
      }
      missing.push_back(p);
      if (p == p.parent_path() || !p.has_relative_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
      if (!CreateDirectoryW(win::api_path(*it).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        return last_error();
      }
    }
    return {};
  }

  // Only whether the folder is there: whether this user may create in it is
  // a question of its access list, which the create itself answers.
  OsResult<void> may_create_in(const std::filesystem::path& folder) override {
    const DWORD attrs = GetFileAttributesW(win::api_path(folder).c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return last_error();
    if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) return std::unexpected(static_cast<int>(ERROR_DIRECTORY));
    return {};
  }
};

}  // namespace

FileSystem& real_file_system() {
  static WindowsFileSystem real;
  return real;
}

}  // namespace b2::platform
