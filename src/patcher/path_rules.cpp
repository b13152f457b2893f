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
  // A leading "../" is stripped like "./": such a name is refused as unsafe
  // anyway, but it still reads as the file it points at, so a caller that
  // asks only this question is not told that "..\settings.json" is an
  // ordinary file.
  std::string_view rest = text;
  for (;;) {
    if (rest.starts_with("./")) {
      rest.remove_prefix(2);
    } else if (rest.starts_with("../")) {
      rest.remove_prefix(3);
    } else {
      break;
    }
  }
  text.erase(0, text.size() - rest.size());
  return text;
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
