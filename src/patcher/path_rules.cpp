#include "patcher/path_rules.hpp"

#include <algorithm>

namespace b2::patcher {

bool is_safe_relative_path(std::string_view name) {
  if (name.find("..") != std::string_view::npos) return false;
  if (!name.empty() && (name.front() == '/' || name.front() == '\\')) return false;
  if (name.find(':') != std::string_view::npos) return false;
  // The file system ends a path at a NUL byte, so "settings.json\0x" would
  // name settings.json while every test here saw another name.
  if (name.find('\0') != std::string_view::npos) return false;
  return true;
}

std::string normalize_for_protection(std::string_view name) {
  std::string text(name);
  for (char& c : text) {
    if (c == '\\') {
      c = '/';
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  // The rules must judge the file that will be opened, and the file system
  // reads ".//settings.json", "./\settings.json" and "bgm//./lastplay.inf"
  // as the plain names: empty and "." segments name nothing, wherever they
  // stand. A ".." takes back the segment before it (or nothing at the
  // start): such a name is refused as unsafe anyway, but it still reads as
  // the file it points at, so a caller that asks only this question is not
  // told that "..\settings.json" or "a/../user.cfg" is an ordinary file.
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view segment(text.data() + start, end - start);
    start = end + 1;
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      const std::size_t slash = out.rfind('/');
      out.erase(slash == std::string::npos ? 0 : slash);
      continue;
    }
    if (!out.empty()) out += '/';
    out += segment;
  }
  return out;
}

bool is_protected_path(std::string_view name) {
  const std::string text = normalize_for_protection(name);
  const std::string_view n = text;

  if (std::ranges::find(PRESERVED_FILES, n) != PRESERVED_FILES.end()) return true;
  for (std::string_view dir : PROTECTED_DIRS) {
    if (n == dir) return true;
    if (n.size() > dir.size() && n.starts_with(dir) && n[dir.size()] == '/') return true;
  }
  if (n.starts_with(kWhisperGroupsPrefix) && n.ends_with(kWhisperGroupsSuffix)) return true;
  if (n.starts_with(kWhisperHistoryPrefix)) return true;
  return false;
}

}  // namespace b2::patcher
