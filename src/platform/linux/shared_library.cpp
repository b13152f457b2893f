/*
 * Opens shared libraries that stay loaded after dlclose, and looks up symbols, giving null for a
 * null library.
 */
#include "platform/shared_library.hpp"

#include <dlfcn.h>

namespace b2::platform {

void* open_shared_library(const char* soname) { return ::dlopen(soname, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE); }

void* shared_library_symbol(void* library, const char* symbol) {
  return library != nullptr ? ::dlsym(library, symbol) : nullptr;
}

}  // namespace b2::platform
