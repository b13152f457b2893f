// Path rules: for any name a manifest or a delete list may carry and that
// the rules call safe, the file the engine would open lies inside the game
// folder, and the name is protected exactly when that opened file is one of
// the player's (the lists applied to the resolved relative path, not to the
// name's text).

#include <algorithm>
#include <filesystem>
#include <string>

#include "fuzz_check.hpp"
#include "patcher/local_path.hpp"
#include "patcher/path_rules.hpp"

namespace fs = std::filesystem;
using namespace b2::patcher;

namespace {

// The lists, applied to a relative path that names the opened file.
bool listed(std::string rel) {
  for (char& c : rel)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (std::ranges::find(PRESERVED_FILES, std::string_view(rel)) != PRESERVED_FILES.end()) return true;
  for (std::string_view dir : PROTECTED_DIRS) {
    if (rel == dir || (rel.starts_with(dir) && rel.size() > dir.size() && rel[dir.size()] == '/')) return true;
  }
  const std::string_view n = rel;
  return (n.starts_with(kWhisperGroupsPrefix) && n.ends_with(kWhisperGroupsSuffix)) ||
         n.starts_with(kWhisperHistoryPrefix);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view name = b2::fuzz::as_text(data, size);
  if (!is_safe_relative_path(name)) return 0;
  const fs::path game = "/games/Brimholt2";
  const fs::path opened = local_target(game, name).lexically_normal();
  std::string rel = opened.lexically_relative(game).generic_string();
  // "a/" and "a/." open a itself.
  while (rel.ends_with("/.")) rel.resize(rel.size() - 2);
  while (rel.size() > 1 && rel.ends_with('/')) rel.pop_back();
  B2_PROPERTY(!rel.empty());
  B2_PROPERTY(rel != ".." && !rel.starts_with("../") && !fs::path(rel).is_absolute());
  if (rel == ".") return 0;  // the game folder itself: no file of it is opened
  B2_PROPERTY(is_protected_path(name) == listed(rel));
  return 0;
}
