// A child for the process tests: it reads what to do from files in its
// working folder, since it is started with no arguments. It writes the
// folder it runs in to "seen_cwd.txt"; while "hold" exists it waits (for a
// test that lists the processes); then it ends with the code in "code.txt".
#include <windows.h>

#include <cstdint>
#include <fstream>
#include <string>

int main() {
  wchar_t cwd[MAX_PATH];
  const DWORD n = GetCurrentDirectoryW(MAX_PATH, cwd);
  {
    std::wofstream out(L"seen_cwd.txt");
    out << std::wstring(cwd, n);
  }
  while (GetFileAttributesW(L"hold") != INVALID_FILE_ATTRIBUTES) Sleep(10);
  std::uint32_t code = 0;
  std::ifstream in("code.txt");
  in >> code;
  ExitProcess(code);
}
