#pragma once

#include <string>
#include <string_view>

namespace b2::platform {

// The operating system's message for an error number, followed by
// " (os error N)": the form every system error takes in the program's texts.
std::string system_error_text(int errnum);

// "{what}: " followed by the form above.
std::string system_error_text(std::string_view what, int errnum);

// The error numbers that decisions depend on, as each system reports them.
// The file is held by another process or access is denied: on Windows
// codes 32 and 5; here ETXTBSY (writing a running executable), EACCES, EPERM.
bool is_in_use_or_denied(int errnum);
// Nothing there: ENOENT; on Windows a missing file or folder (2, 3).
bool is_not_found(int errnum);
// What a write that the system accepted no byte of is reported as (EIO).
int short_write_error();

}  // namespace b2::platform
