#pragma once

namespace b2::app {

// The program's start: folders, registrations, the application context on a
// thread with an 8 MiB stack, the single-instance check, logging, the shell's
// event loop. Called once by main on the main thread; ends the process.
[[noreturn]] void run();

}  // namespace b2::app
