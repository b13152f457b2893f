#include "walk.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "platform/os_error.hpp"

namespace b2::mirror {

namespace fs = std::filesystem;

namespace {

// Opening proves the file can be read before anything is written.
Status check_readable(const fs::path& p, const std::string& name) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return fail(fmt::format("cannot read \"{}\": {}", name, b2::platform::system_error_text(errno)));
  ::close(fd);
  return {};
}

}  // namespace

Result<std::vector<GameFile>> list_game_files(const fs::path& root) {
  std::error_code ec;
  const auto root_status = fs::status(root, ec);
  if (ec) return fail(fmt::format("cannot read the game folder \"{}\": {}", root.string(), ec.message()));
  if (!fs::is_directory(root_status)) return fail(fmt::format("the game folder \"{}\" is not a folder", root.string()));

  std::vector<GameFile> out;
  const std::string prefix = root.native();
  fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
  if (ec) return fail(fmt::format("cannot read the game folder \"{}\": {}", root.string(), ec.message()));
  std::string last;  // the entry before the next increment: the folder that failed to open
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    // The iterator builds every path from `root`, so the relative part is
    // the rest of the text; taking bytes keeps names that are not UTF-8
    // intact for the name check to report.
    std::string name = p.native().substr(prefix.size());
    while (!name.empty() && name.front() == '/') name.erase(0, 1);

    const auto st = it->symlink_status(ec);
    if (ec) return fail(fmt::format("cannot read \"{}\": {}", name, ec.message()));
    if (fs::is_symlink(st)) {
      return fail(fmt::format("\"{}\" is a symbolic link; links are not published, put the file itself there", name));
    }
    if (fs::is_directory(st)) {
      last = name;
      continue;
    }
    last = name;
    if (!fs::is_regular_file(st)) return fail(fmt::format("\"{}\" is not a regular file", name));
    const auto size = it->file_size(ec);
    if (ec) return fail(fmt::format("cannot read \"{}\": {}", name, ec.message()));
    if (auto ok = check_readable(p, name); !ok) return fail(ok.error());
    out.push_back(GameFile{std::move(name), p, size});
  }
  if (ec)
    return fail(fmt::format("cannot read the folder \"{}\": {}", last.empty() ? root.string() : last, ec.message()));
  std::sort(out.begin(), out.end(), [](const GameFile& a, const GameFile& b) { return a.name < b.name; });
  return out;
}

}  // namespace b2::mirror
