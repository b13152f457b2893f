#include "platform/process.hpp"

// windows.h first: the other system headers build on its types.
#include <windows.h>

#include <tlhelp32.h>

#include <vector>

#include "platform/windows/wide.hpp"

namespace b2::platform {

namespace {

int last_error() { return static_cast<int>(GetLastError()); }

// The standard handles that a child may inherit; other inheritable handles
// of the launcher (files the C runtime opened) stay here.
std::vector<HANDLE> inheritable_std_handles() {
  std::vector<HANDLE> out;
  for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    HANDLE h = GetStdHandle(which);
    DWORD flags = 0;
    if (h == nullptr || h == INVALID_HANDLE_VALUE || !GetHandleInformation(h, &flags)) continue;
    if (!(flags & HANDLE_FLAG_INHERIT)) continue;
    bool seen = false;
    for (HANDLE o : out) seen = seen || o == h;
    if (!seen) out.push_back(h);
  }
  return out;
}

}  // namespace

Result<ChildProcess> spawn_child(const std::filesystem::path& exe, const std::filesystem::path& cwd) {
  const std::wstring app = win::api_path(exe);
  const std::wstring dir = win::api_path(cwd);
  // No arguments: the command line is the program's own quoted name only,
  // which is what a C runtime expects as argv[0].
  std::wstring cmdline = L"\"" + app + L"\"";

  std::vector<HANDLE> handles = inheritable_std_handles();
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  DWORD flags = 0;
  std::vector<char> attr_buf;
  if (!handles.empty()) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attr_buf.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data());
    if (InitializeProcThreadAttributeList(list, 1, 0, &size) &&
        UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                  handles.size() * sizeof(HANDLE), nullptr, nullptr)) {
      si.lpAttributeList = list;
      flags |= EXTENDED_STARTUPINFO_PRESENT;
    } else {
      handles.clear();  // no list: inherit nothing rather than everything
    }
  }
  PROCESS_INFORMATION pi{};
  const BOOL ok = CreateProcessW(app.c_str(), cmdline.data(), nullptr, nullptr, handles.empty() ? FALSE : TRUE, flags,
                                 nullptr, dir.c_str(), &si.StartupInfo, &pi);
  const int err = ok ? 0 : last_error();
  if (si.lpAttributeList) DeleteProcThreadAttributeList(si.lpAttributeList);
  if (!ok) return fail(system_error_text(err));
  CloseHandle(pi.hThread);
  return ChildProcess{static_cast<int>(pi.dwProcessId), reinterpret_cast<std::intptr_t>(pi.hProcess)};
}

// Windows exit codes already are the form the hints are keyed by.
std::uint32_t exit_code_from_wait_status(int status) { return static_cast<std::uint32_t>(status); }

std::optional<std::uint32_t> poll_exit(ChildProcess& child) {
  if (child.handle == 0) return std::nullopt;
  HANDLE h = reinterpret_cast<HANDLE>(child.handle);
  if (WaitForSingleObject(h, 0) != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 0;
  if (!GetExitCodeProcess(h, &code)) return std::nullopt;
  return static_cast<std::uint32_t>(code);
}

void release_child(ChildProcess child) {
  // Nothing to reap here: closing the handle lets the system forget it.
  if (child.handle != 0) CloseHandle(reinterpret_cast<HANDLE>(child.handle));
}

std::vector<ProcessInfo> list_processes() {
  std::vector<ProcessInfo> out;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return out;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  for (BOOL more = Process32FirstW(snap, &e); more; more = Process32NextW(snap, &e)) {
    ProcessInfo info;
    info.name = win::from_wide(e.szExeFile);
    if (HANDLE p = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, e.th32ProcessID)) {
      std::vector<wchar_t> buf(32768);
      DWORD n = static_cast<DWORD>(buf.size());
      if (QueryFullProcessImageNameW(p, 0, buf.data(), &n)) info.exe_path = win::from_wide({buf.data(), n});
      // A process that has ended but whose handle someone still holds is no
      // longer running.
      DWORD code = 0;
      const bool ended = GetExitCodeProcess(p, &code) && code != STILL_ACTIVE;
      CloseHandle(p);
      if (ended) continue;
    }
    out.push_back(std::move(info));
  }
  CloseHandle(snap);
  return out;
}

std::uint64_t current_process_id() { return GetCurrentProcessId(); }

// Windows has no such signal: a write to a closed pipe fails as an error.
void ignore_broken_pipes() {}

}  // namespace b2::platform
