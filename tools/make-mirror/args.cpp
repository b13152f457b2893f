/*
 * Turns the command line of the mirror tool into an Options value, or into one error text for the
 * first thing that is wrong. Arguments are read once from left to right: options are stored as
 * they come, the rest is collected and becomes the two folders at the end. Nothing here looks at
 * the disk, so whether folders and names exist is for the caller to check.
 */
#include "args.hpp"

#include <charconv>

#include <fmt/format.h>
#include <zstd.h>

#include "platform/path_text.hpp"

namespace b2::mirror {

std::string usage_text() {
  return fmt::format(
      "usage: b2-make-mirror [--level N] [--no-zst PATH]... [--delete NAME]... [--news FILE] GAME_FOLDER MIRROR_FOLDER\n"
      "  --level N      zstd level of the compressed copies, 1 to {} (default {})\n"
      "  --no-zst PATH  publish the game file PATH (\"/\" separators) without a compressed copy; repeatable\n"
      "  --delete NAME  list NAME in files_delete.json; repeatable\n"
      "  --news FILE    publish FILE as news.json (default: {{}})\n"
      "MIRROR_FOLDER must be missing or empty.\n",
      ZSTD_maxCLevel(), kDefaultLevel);
}

namespace {

// The range test follows the linked zstd library, as the usage text does. "9x" fails because ptr
// stops before the end, "0" because of the lower bound.
Result<int> parse_level(const std::string& text) {
  int value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc{} || ptr != end || value < 1 || value > ZSTD_maxCLevel()) {
    return fail(fmt::format("--level wants a whole number from 1 to {}, not \"{}\"", ZSTD_maxCLevel(), text));
  }
  return value;
}

}  // namespace

Result<Options> parse_args(const std::vector<std::string>& args) {
  Options opt;
  std::vector<std::string> positional;
  bool options_done = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // After "--" everything is a folder, even a name that begins with "-". An empty argument also
    // lands here and is refused by the later test for empty folders.
    if (options_done || a.empty() || a[0] != '-' || a == "-") {
      positional.push_back(a);
      continue;
    }
    if (a == "--") {
      options_done = true;
      continue;
    }
    if (a == "-h" || a == "--help") {
      // Returns before the folders are counted, so game and mirror are still empty; the caller
      // must test help before it uses them.
      opt.help = true;
      return opt;
    }
    const bool takes_value = a == "--level" || a == "--no-zst" || a == "--delete" || a == "--news";
    if (!takes_value) return fail(fmt::format("unknown option \"{}\"", a));
    if (i + 1 >= args.size()) return fail(fmt::format("{} needs a value", a));
    // The value is taken as it stands, even if it looks like an option: "--delete --news" lists
    // the name "--news".
    const std::string& v = args[++i];
    if (a == "--level") {
      auto level = parse_level(v);
      if (!level) return fail(level.error());
      opt.level = *level;
    } else if (a == "--no-zst") {
      opt.no_zst.push_back(v);
    } else if (a == "--delete") {
      opt.deletes.push_back(v);
    } else {
      // An empty path in Options means the default news, so an empty value would otherwise go
      // unnoticed.
      if (v.empty()) return fail("--news needs a file");
      opt.news = platform::path_from_utf8(v);
    }
  }
  if (positional.size() != 2) {
    return fail(fmt::format("expected GAME_FOLDER and MIRROR_FOLDER, got {} argument(s)", positional.size()));
  }
  if (positional[0].empty() || positional[1].empty()) return fail("GAME_FOLDER and MIRROR_FOLDER must not be empty");
  opt.game = platform::path_from_utf8(positional[0]);
  opt.mirror = platform::path_from_utf8(positional[1]);
  return opt;
}

}  // namespace b2::mirror
