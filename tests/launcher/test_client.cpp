// Behaviours: "exit N", "segv", "abort", "sleep MS" (then exit 0).
// Each start appends its pid to "starts.txt".
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

int main() {
  {
    std::ofstream starts("starts.txt", std::ios::app);
    starts << getpid() << "\n";
  }
  std::ifstream in("behaviour.txt");
  std::string what;
  long n = 0;
  in >> what >> n;
  if (what == "exit") return static_cast<int>(n);
  if (what == "segv") {
    std::signal(SIGSEGV, SIG_DFL);
    std::raise(SIGSEGV);
  }
  if (what == "abort") std::abort();
  if (what == "sleep") std::this_thread::sleep_for(std::chrono::milliseconds(n));
  return 0;
}
