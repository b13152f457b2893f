#include "platform/os_error.hpp"

#include <windows.h>

#include <fmt/format.h>

#include "platform/windows/wide.hpp"

namespace b2::platform {

// Here the number is a Windows error code (GetLastError), the codes the
// retry rules and the texts are keyed by.
std::string system_error_text(int errnum) {
  return fmt::format("{} (os error {})", win::message_of(static_cast<std::uint32_t>(errnum)), errnum);
}

std::string system_error_text(std::string_view what, int errnum) {
  return fmt::format("{}: {}", what, system_error_text(errnum));
}

bool is_in_use_or_denied(int errnum) { return errnum == ERROR_SHARING_VIOLATION || errnum == ERROR_ACCESS_DENIED; }
bool is_not_found(int errnum) { return errnum == ERROR_FILE_NOT_FOUND || errnum == ERROR_PATH_NOT_FOUND; }
int short_write_error() { return ERROR_WRITE_FAULT; }

}  // namespace b2::platform
