#pragma once

#include <string>
#include <string_view>

namespace b2::platform {

// The operating system's message for an error number, followed by
// " (os error N)": the form every system error takes in the program's texts.
std::string system_error_text(int errnum);

// "{what}: " followed by the form above.
std::string system_error_text(std::string_view what, int errnum);

}  // namespace b2::platform
