// The game client and configuration tool of the end-to-end game: published
// on the mirror as "Brimholt2.exe" and "config.exe". The launcher starts it
// with no arguments in the game folder, so it takes its orders from files
// there:
//   standin.mode   missing or empty: keep running; a number: exit with it at
//                  once; "segv": end by a segmentation fault
//   standin.stop   appears: every running copy ends
// Each start appends "<name> <pid>" to standin.log, so a test sees how many
// copies of which program the launcher started.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

volatile sig_atomic_t g_stop = 0;

std::string read_small(const char* name) {
  std::ifstream in(name);
  std::stringstream s;
  s << in.rdbuf();
  std::string t = s.str();
  while (!t.empty() && (t.back() == '\n' || t.back() == ' ')) t.pop_back();
  return t;
}

bool exists(const char* name) {
  struct stat st {};
  return ::stat(name, &st) == 0;
}

}  // namespace

int main(int, char** argv) {
  const char* slash = std::strrchr(argv[0], '/');
  const std::string name = slash != nullptr ? slash + 1 : argv[0];
  const std::string line = name + " " + std::to_string(::getpid()) + "\n";
  const int fd = ::open("standin.log", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd >= 0) {
    (void)!::write(fd, line.data(), line.size());
    ::close(fd);
  }

  const std::string mode = read_small("standin.mode");
  if (mode == "segv") {
    ::signal(SIGSEGV, SIG_DFL);
    ::raise(SIGSEGV);
  }
  if (!mode.empty()) return std::atoi(mode.c_str());

  struct sigaction sa {};
  sa.sa_handler = [](int) { g_stop = 1; };
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
  // Never outlives a test run by much, whatever happens to the test.
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  while (g_stop == 0 && !exists("standin.stop") && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return 0;
}
