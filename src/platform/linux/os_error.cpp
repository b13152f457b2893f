#include "platform/os_error.hpp"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace b2::platform {

std::string system_error_text(int errnum) {
  char buf[256];
  // The GNU strerror_r returns the message, which may not be buf.
  const char* msg = strerror_r(errnum, buf, sizeof buf);
  return fmt::format("{} (os error {})", msg, errnum);
}

std::string system_error_text(std::string_view what, int errnum) {
  return fmt::format("{}: {}", what, system_error_text(errnum));
}

bool is_in_use_or_denied(int errnum) { return errnum == ETXTBSY || errnum == EACCES || errnum == EPERM; }
bool is_not_found(int errnum) { return errnum == ENOENT; }
int short_write_error() { return EIO; }

}  // namespace b2::platform
