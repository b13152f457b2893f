#include "platform/self_exe.hpp"

#include <windows.h>

#include <vector>

#include "platform/os_error.hpp"
#include "platform/windows/wide.hpp"

namespace b2::platform {

// Replacing and restarting the program belong to the web-view shell's
// self-updater, which this build does not have: a running .exe cannot be
// renamed over, and there is no exec. The calls fail plainly.
namespace {
constexpr const char* kNoSelfUpdate = "replacing the running program is not available in the Windows build";
}

Result<std::string> running_executable() {
  static const Result<std::string> pinned = []() -> Result<std::string> {
    std::vector<wchar_t> buf(MAX_PATH);
    for (;;) {
      const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
      if (n == 0) return fail(system_error_text("GetModuleFileNameW", static_cast<int>(GetLastError())));
      if (n < buf.size()) return win::from_wide({buf.data(), n});
      buf.resize(buf.size() * 2);
    }
  }();
  return pinned;
}

StagedFile::StagedFile(StagedFile&& o) noexcept
    : fd(o.fd), path(std::move(o.path)), target(std::move(o.target)), committed(o.committed) {
  o.fd = -1;
  o.path.clear();
}

StagedFile::~StagedFile() = default;

Result<StagedFile> stage_beside(const std::string&) { return fail(kNoSelfUpdate); }
Status write_staged(StagedFile&, std::span<const char>) { return fail(kNoSelfUpdate); }
Result<std::vector<std::uint8_t>> read_staged(StagedFile&) { return fail(kNoSelfUpdate); }
Status commit_staged(StagedFile&) { return fail(kNoSelfUpdate); }
Status exec_program(const std::string&, const std::vector<std::string>&) { return fail(kNoSelfUpdate); }

}  // namespace b2::platform
