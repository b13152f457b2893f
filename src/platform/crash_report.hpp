#pragma once

// The operating system's part of the panic report: the current call stack
// as text, and the handler for a fatal fault (a bad memory access, an
// illegal instruction, a division by zero, a stack overflow, abort()) that
// appends the two report records to fixed files and then lets the process
// end as the fault would have ended it.

#include <string>
#include <vector>

namespace b2::platform {

// The current call stack, one text per frame, innermost first; the frames of
// this call and the `skip_frames` below it are left out. Linux names each
// frame's function (demangled) from the program's exported symbols; Windows
// names the module and the offset in it only.
std::vector<std::string> stack_frames(int skip_frames = 0);

// The files a fatal-fault report is appended to. Copied into fixed storage:
// the fault handler cannot allocate.
void set_fatal_report_files(const std::vector<std::string>& paths);

// Installs the fatal-fault handler for the process, and gives the calling
// thread room to run it after a stack overflow.
void install_fatal_report();

// The report of this ending is written elsewhere (an uncaught exception, just
// before abort()): the handler writes none.
void claim_fatal_report();

}  // namespace b2::platform
