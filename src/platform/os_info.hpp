#pragma once

// Descriptions of the running system for the start-up header.

#include <optional>
#include <string>

namespace b2::platform {

// "PRETTY_NAME" of /etc/os-release (or /usr/lib/os-release), unquoted.
std::optional<std::string> os_pretty_name();
// Parses the text of an os-release file.
std::optional<std::string> pretty_name_from_os_release(const std::string& text);

// The kernel release, as `uname -r` prints it.
std::optional<std::string> kernel_release();

// The processor architecture this program was built for ("x86_64") and its
// pointer width in bits.
const char* build_architecture();
int build_pointer_bits();

}  // namespace b2::platform
