/*
 * Converts paths and command-line arguments between the program's UTF-8 text and the wide form
 * Windows uses, through the win helpers.
 */
#include "platform/path_text.hpp"

// windows.h first: the other system headers build on its types.
#include <windows.h>

#include <shellapi.h>

#include "platform/windows/wide.hpp"

namespace b2::platform {

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(win::to_wide(text)); }

std::string path_to_utf8(const std::filesystem::path& path) { return win::from_wide(path.native()); }

std::vector<std::string> program_arguments(int, char**) {
  std::vector<std::string> out;
  int n = 0;
  // One allocated block holds the whole array, so a single LocalFree releases it; index 0, the
  // program's name, is skipped.
  wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &n);
  if (wargv == nullptr) return out;
  for (int i = 1; i < n; ++i) out.push_back(win::from_wide(wargv[i]));
  LocalFree(wargv);
  return out;
}

}  // namespace b2::platform
