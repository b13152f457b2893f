/*
 * Describes the system and the build: the distribution's display name from the os-release files,
 * the running kernel's release, and the architecture and pointer size fixed at compile time. The
 * os-release parser works on plain text, apart from the file reading.
 */
#include "platform/os_info.hpp"

#include <sys/utsname.h>

#include <fstream>
#include <sstream>

namespace b2::platform {

std::optional<std::string> pretty_name_from_os_release(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    constexpr std::string_view key = "PRETTY_NAME=";
    if (!line.starts_with(key)) continue;
    std::string v = line.substr(key.size());
    while (!v.empty() && (v.back() == '\r' || v.back() == ' ')) v.pop_back();
    // Quotes are removed only as a matching pair; the size check keeps a lone quote from counting
    // as both ends.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
      v = v.substr(1, v.size() - 2);
    }
    // Shell-style escapes inside double quotes: \" \\ \$ \`
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (v[i] == '\\' && i + 1 < v.size()) ++i;
      out += v[i];
    }
    return out;
  }
  return std::nullopt;
}

std::optional<std::string> os_pretty_name() {
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream f(path);
    if (!f) continue;
    std::stringstream ss;
    ss << f.rdbuf();
    // A file that opens but has no PRETTY_NAME does not end the search; the next path is tried.
    if (auto name = pretty_name_from_os_release(ss.str())) return name;
  }
  return std::nullopt;
}

std::optional<std::string> kernel_release() {
  struct utsname u {};
  if (::uname(&u) != 0) return std::nullopt;
  return std::string(u.release);
}

// Tells what the program was built for: a 32-bit x86 build on a 64-bit kernel still says "x86".
const char* build_architecture() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__i386__)
  return "x86";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__arm__)
  return "arm";
#else
  return "unknown";
#endif
}

int build_pointer_bits() { return static_cast<int>(sizeof(void*) * 8); }

}  // namespace b2::platform
