/*
 * Decides which names can go into a mirror, returning the first problem as a message, or nothing
 * when there is none. Single names pass through whole-string checks first and are then split at
 * "/" so that each step is checked on its own. Delete-list entries take the same route and are
 * then matched against the player's own files. Clashes between names are looked for separately,
 * over the complete list, and that search does not repeat the single-name checks. Comparisons that
 * ignore letter case share one ASCII folding.
 */
#include "names.hpp"

#include <array>
#include <map>

#include <fmt/format.h>

namespace b2::mirror {

std::string compressed_copy_name(std::string_view name) { return std::string(name) + ".zst"; }

// Bytes outside A to Z stay as they are, so the length is unchanged and UTF-8 sequences stay
// intact, but accented letters that differ in case remain different.
std::string fold_case(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    char32_t cp = 0;
    if (b < 0x80) {
      ++i;
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      cp = b & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is refused here, before the loop below indexes
    // past it.
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
      cp = (cp << 6) | (c & 0x3F);
    }
    // Two-byte forms need no test here, since the lead bytes C0 and C1 were already refused. E0 80
    // 80 decodes to 0 and is overlong; F4 90 80 80 gives 0x110000, which is above the limit.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return false;
    if (cp >= 0xD800 && cp <= 0xDFFF) return false;
    i += len;
  }
  return true;
}

// Device names that Windows resolves in every folder, with or without an
// extension ("nul.txt" is the device too).
bool is_reserved_component(std::string_view component) {
  // Without a dot, find gives npos and the whole component is the base. Blanks before the dot are
  // trimmed next, so "NUL .txt" is still caught.
  std::string_view base = component.substr(0, component.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  const std::string b = fold_case(base);
  static constexpr std::array<std::string_view, 6> kFixed{"con", "prn", "aux", "nul", "conin$", "conout$"};
  for (auto r : kFixed) {
    if (b == r) return true;
  }
  if (b.size() >= 4 && (b.starts_with("com") || b.starts_with("lpt"))) {
    // Exactly one digit may follow: "com1" is reserved, "com10" is not. The superscripts take two
    // bytes each in UTF-8, so they need their own comparison.
    std::string_view digit = std::string_view(b).substr(3);
    if (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') return true;
    // Superscript one, two and three count as digits there as well.
    if (digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3") return true;
  }
  return false;
}

std::optional<std::string> component_problem(std::string_view name, std::string_view component) {
  if (component.empty()) return fmt::format("\"{}\" has an empty path step", name);
  if (component == ".") return fmt::format("\"{}\" has a \".\" path step", name);
  // Calling back() relies on the empty check above.
  if (component.back() == '.' || component.back() == ' ') {
    return fmt::format("\"{}\": \"{}\" ends with a dot or a blank, which Windows drops", name, component);
  }
  if (is_reserved_component(component)) {
    return fmt::format("\"{}\": \"{}\" is a reserved device name on Windows", name, component);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> name_problem(std::string_view name) {
  if (name.empty()) return std::string("the empty name cannot be published");
  if (!is_valid_utf8(name)) return fmt::format("\"{}\" is not valid UTF-8", name);
  for (char ch : name) {
    // Where char is signed, bytes from 0x80 up would be negative and count as control characters
    // without this cast.
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) return fmt::format("\"{}\" contains a control character", name);
  }
  // What the launcher itself refuses: a climb out of the game folder (it
  // refuses ".." anywhere, also inside a file name), an absolute path, a
  // drive letter or stream.
  if (name.find("..") != std::string_view::npos)
    return fmt::format("\"{}\" contains \"..\", which the launcher refuses", name);
  if (name.front() == '/') return fmt::format("\"{}\" is an absolute path", name);
  if (name.find('\\') != std::string_view::npos) {
    return fmt::format("\"{}\" contains a backslash, which the launcher reads as a folder separator", name);
  }
  if (name.find(':') != std::string_view::npos)
    return fmt::format("\"{}\" contains \":\", which the launcher refuses", name);
  for (char c : std::string_view("<>\"|?*")) {
    if (name.find(c) != std::string_view::npos) {
      return fmt::format("\"{}\" contains \"{}\", which Windows does not allow in a file name", name, c);
    }
  }
  std::size_t start = 0;
  // The last step is checked too, so "maps/" fails on the empty step after its slash, as "a//b"
  // does on its middle one.
  while (true) {
    const std::size_t slash = name.find('/', start);
    const std::string_view component =
        name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (auto p = component_problem(name, component)) return p;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return std::nullopt;
}

// Separators and case are normalised first, so ".\LOG\a.txt" is compared as "log/a.txt". The
// tables below must therefore stay in lower case with forward slashes.
bool is_player_file(std::string_view name) {
  std::string n = fold_case(name);
  for (char& c : n) {
    if (c == '\\') c = '/';
  }
  std::string_view v = n;
  while (v.starts_with("./")) v.remove_prefix(2);
  static constexpr std::array<std::string_view, 15> kFiles{
      "settings.json", "settings.json.tmp", "settings.json.corrupt", "tarvok2.cfg",         "interface.cfg",
      "user.cfg",      "channel.inf",       "patcher_settings",      "pickup_settings.cfg", "display_settings.cfg",
      "chatmedia.cfg", "tvvolume.cfg",      "bgm/lastplay.inf",      "log/locale.cfg",      "engine.cfg"};
  static constexpr std::array<std::string_view, 8> kDirs{"log",      "logs",    "userdata",  "screenshot",
                                                         "gpucache", "whisper", "chatmedia", "mark"};
  // The whole path has to match, so "data/user.cfg" is not a player file.
  for (auto f : kFiles) {
    if (v == f) return true;
  }
  for (auto d : kDirs) {
    // The slash test keeps "logbook.txt" from matching "log", and the size test keeps the index in
    // range.
    if (v == d || (v.size() > d.size() && v.starts_with(d) && v[d.size()] == '/')) return true;
  }
  if (v.starts_with("whisper_groups_") && v.ends_with(".cfg") && v.size() >= 15) return true;
  return v.starts_with("whisper_history_");
}

std::optional<std::string> delete_name_problem(std::string_view name) {
  if (auto p = name_problem(name)) return p;
  if (is_player_file(name)) {
    return fmt::format("\"{}\" is a player's own file, which the launcher never deletes", name);
  }
  return std::nullopt;
}

std::optional<std::string> collision_problem(const std::vector<std::string>& names) {
  std::map<std::string, std::string> files;    // folded name -> the published name
  std::map<std::string, std::string> copies;   // folded compressed-copy name -> its plain file
  std::map<std::string, std::string> folders;  // folded folder -> a file below it

  for (const auto& n : names) {
    // An existing entry is kept, so the message can quote the earlier name. An exact duplicate is
    // reported here as well.
    auto [it, fresh] = files.try_emplace(fold_case(n), n);
    if (!fresh) return fmt::format("\"{}\" and \"{}\" differ only in letter case", it->second, n);
  }
  // This needs the finished files map, because a clashing name may come later in the list.
  for (const auto& n : names) {
    // The client asks for the copy whether or not one is published, so a
    // file of that name would be served in its place.
    const std::string copy = fold_case(compressed_copy_name(n));
    if (auto it = files.find(copy); it != files.end()) {
      return fmt::format("\"{}\" has the name of the compressed copy of \"{}\"", it->second, n);
    }
    copies.try_emplace(copy, n);
    // Records each parent folder: "data/ui/a.png" adds "data" and "data/ui".
    for (std::size_t slash = n.find('/'); slash != std::string::npos; slash = n.find('/', slash + 1)) {
      folders.try_emplace(fold_case(n.substr(0, slash)), n);
    }
  }
  // Runs last because it needs all copies as well: "a" together with "a.zst/b" fails, since
  // "a.zst" would be both a file and a folder.
  for (const auto& [folded, below] : folders) {
    if (auto it = files.find(folded); it != files.end()) {
      return fmt::format("\"{}\" is a file, but \"{}\" needs a folder of that name", it->second, below);
    }
    if (auto it = copies.find(folded); it != copies.end()) {
      return fmt::format("the compressed copy of \"{}\" is a file, but \"{}\" needs a folder of that name", it->second,
                         below);
    }
  }
  return std::nullopt;
}

}  // namespace b2::mirror
