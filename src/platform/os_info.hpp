#pragma once

// Descriptions of the running system for the start-up header.

#include <cstdint>
#include <optional>
#include <string>

namespace b2::platform {

// The system's family name for the "OS" line: "Linux" or "Windows".
const char* os_family();

// Windows: "{major} ({build})" from the registry's CurrentBuildNumber and
// CurrentMajorVersionNumber, the major version 11 for builds above 21999.
std::string windows_version_text(const std::optional<std::string>& build, std::optional<std::uint32_t> major);

// Linux: "PRETTY_NAME" of /etc/os-release (or /usr/lib/os-release), unquoted.
std::optional<std::string> os_pretty_name();
// Parses the text of an os-release file.
std::optional<std::string> pretty_name_from_os_release(const std::string& text);

// The kernel release, as `uname -r` prints it (Windows: the build number).
std::optional<std::string> kernel_release();

// The processor architecture this program was built for ("x86_64") and its
// pointer width in bits.
const char* build_architecture();
int build_pointer_bits();

}  // namespace b2::platform
