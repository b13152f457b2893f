/*
 * Starts a program with its standard output redirected, waits for it to end and returns its exit
 * code, once with the Windows API and once with fork and exec. The Windows half also has to join
 * the arguments into a single command line, which the child splits again.
 */
#include "run_program.hpp"

#ifdef _WIN32
#include <windows.h>

#include "platform/windows/wide.hpp"
#else
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#endif

namespace b2::test {

#ifdef _WIN32
namespace {

// One argument as the C runtime's command-line parser splits it back:
// quotes around, a quote escaped, and the backslashes before a quote (or
// before the closing one) doubled.
void append_quoted(std::wstring& line, const std::wstring& arg) {
  line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are held back until the next character shows what they mean. For a\"b one is
    // pending at the quote, so 1 * 2 + 1 = 3 are written before it; in a\b the one goes out
    // unchanged.
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

}  // namespace

int run_program(const std::vector<std::string>& argv, const std::filesystem::path& stdout_file) {
  namespace win = platform::win;
  if (argv.empty()) return -1;
  std::wstring line;
  for (const auto& a : argv) {
    if (!line.empty()) line += L' ';
    append_quoted(line, win::to_wide(a));
  }
  // TRUE makes the output handle inheritable; without it the child could not use the handle as its
  // standard output.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const std::wstring out_path = stdout_file.empty() ? std::wstring(L"NUL") : win::api_path(stdout_file);
  HANDLE out = CreateFileW(out_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) return -1;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = out;
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  const std::wstring app = win::to_wide(argv[0]);
  // CreateProcessW may write into the command line, so it gets the string's own mutable buffer.
  // Naming the program separately avoids a search along the path.
  const BOOL ok = CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  CloseHandle(out);
  if (!ok) return -1;
  CloseHandle(pi.hThread);
  DWORD code = 0;
  // The wait comes first, since a process still running would report STILL_ACTIVE as its code.
  const bool ended =
      WaitForSingleObject(pi.hProcess, INFINITE) == WAIT_OBJECT_0 && GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  return ended ? static_cast<int>(code) : -1;
}

#else

int run_program(const std::vector<std::string>& argv, const std::filesystem::path& stdout_file) {
  if (argv.empty()) return -1;
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // From here to execv this is the child. It leaves with _exit, so the exit handlers copied from
    // the test process do not run.
    if (!std::freopen(stdout_file.empty() ? "/dev/null" : stdout_file.c_str(), "w", stdout)) ::_exit(126);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    // execv finds the end of the list by this null pointer.
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  // A child ended by a signal has no exit code and gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

#endif

}  // namespace b2::test
