#pragma once

// Shared libraries opened while the program runs, for machinery that only
// some runs need: a program that never needs it never maps it.

namespace b2::platform {

// Opens the library of that name (a soname, "libgio-2.0.so.0"), binding all
// its symbols at once; nullptr when it cannot be loaded. A library is never
// unloaded, so what it hands out stays valid for the life of the process.
void* open_shared_library(const char* soname);

// The address of `symbol` in the library or the libraries it depends on;
// nullptr when there is none.
void* shared_library_symbol(void* library, const char* symbol);

}  // namespace b2::platform
