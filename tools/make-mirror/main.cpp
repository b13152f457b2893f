// b2-make-mirror: turns a game folder into the tree an operator uploads to
// each mirror base. Exit codes: 0 published, 2 nothing published (the
// message says why).

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "args.hpp"
#include "names.hpp"
#include "platform/path_text.hpp"
#include "publish.hpp"
#include "walk.hpp"

namespace fs = std::filesystem;
using namespace b2::mirror;

namespace {

constexpr int kFailed = 2;

int refuse(const std::string& text) {
  fmt::print(stderr, "b2-make-mirror: {}\n", text);
  return kFailed;
}

// The output is either missing (made here) or an empty folder.
b2::Result<bool> prepare_output(const fs::path& mirror) {
  std::error_code ec;
  const auto st = fs::symlink_status(mirror, ec);
  // A missing folder may also set ec, yet it is a valid case here and must not count as an error.
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return b2::fail(
        fmt::format("cannot use the mirror folder \"{}\": {}", b2::platform::path_to_utf8(mirror), ec.message()));
  }
  if (fs::exists(st)) {
    // status follows links, so a link to a folder is accepted, while a dangling link is refused.
    if (!fs::is_directory(fs::status(mirror, ec))) {
      return b2::fail(
          fmt::format("the mirror folder \"{}\" exists and is not a folder", b2::platform::path_to_utf8(mirror)));
    }
    if (!fs::is_empty(mirror, ec) || ec) {
      return b2::fail(fmt::format("the mirror folder \"{}\" is not empty; give a new or empty folder",
                                  b2::platform::path_to_utf8(mirror)));
    }
    // The result says whether the folder is still to be made by this run, which clean_up later
    // needs to know. Nothing is created in this function; run does that together with "files".
    return false;
  }
  return true;
}

// Compares resolved paths element by element, so "/a/game2" is not inside "/a/game", as a plain
// text prefix would claim. Equal paths count as inside. weakly_canonical also takes paths whose
// last parts do not exist yet, as a new mirror folder's do not.
bool is_inside(const fs::path& inner, const fs::path& outer) {
  std::error_code ec;
  const fs::path a = fs::weakly_canonical(inner, ec);
  const fs::path b = fs::weakly_canonical(outer, ec);
  auto ai = a.begin();
  for (auto bi = b.begin(); bi != b.end(); ++bi, ++ai) {
    if (bi->empty()) continue;  // a trailing "/" of the outer path
    if (ai == a.end() || *ai != *bi) return false;
  }
  return true;
}

// Removes what this run wrote, so a failed run leaves no half tree behind
// that could be uploaded by mistake.
void clean_up(const fs::path& mirror, bool made_folder) {
  std::error_code ec;
  if (made_folder) {
    fs::remove_all(mirror, ec);
    return;
  }
  // The folder was there before the run, so it stays and only its contents go. prepare_output
  // found it empty, so what is in it now came later.
  for (const auto& e : fs::directory_iterator(mirror, ec)) fs::remove_all(e.path(), ec);
}

// Works in two halves. Up to prepare_output it only reads and checks, and a refusal leaves the
// disk as it was; after that it writes, and a reported failure has to undo the work through
// `failed`.
int run(const Options& opt) {
  const auto started = std::chrono::steady_clock::now();

  if (is_inside(opt.mirror, opt.game)) {
    return refuse(fmt::format("the mirror folder \"{}\" lies inside the game folder \"{}\"",
                              b2::platform::path_to_utf8(opt.mirror), b2::platform::path_to_utf8(opt.game)));
  }
  auto files = list_game_files(opt.game);
  if (!files) return refuse(files.error());

  std::vector<std::string> names;
  names.reserve(files->size());
  for (const auto& f : *files) {
    if (auto p = name_problem(f.name)) return refuse(fmt::format("cannot publish {}", *p));
    names.push_back(f.name);
  }
  // Needs the complete list, as a collision is between two names, while name_problem looks at one.
  if (auto p = collision_problem(names)) return refuse(fmt::format("cannot publish: {}", *p));
  const std::set<std::string> published(names.begin(), names.end());
  // Deletions are checked against folded names, so a different letter case does not hide a clash
  // with a published file. The --no-zst names below must match exactly.
  std::set<std::string> folded;
  for (const auto& n : names) folded.insert(fold_case(n));

  std::set<std::string> no_zst;
  for (const auto& n : opt.no_zst) {
    // A mistyped name is refused, or the file would silently get the compressed copy the operator
    // wanted to avoid.
    if (!published.contains(n)) return refuse(fmt::format("--no-zst \"{}\" names no file of the game folder", n));
    no_zst.insert(n);
  }

  std::vector<std::string> deletes;
  std::set<std::string> seen;
  for (const auto& n : opt.deletes) {
    if (auto p = delete_name_problem(n)) return refuse(fmt::format("cannot list for deletion: {}", *p));
    if (folded.contains(fold_case(n))) {
      return refuse(
          fmt::format("\"{}\" is both published and listed for deletion; the launcher would delete it after "
                      "every download",
                      n));
    }
    // Drops exact repeats but keeps the order given: a, b, a becomes a, b.
    if (seen.insert(n).second) deletes.push_back(n);
  }

  std::string news = "{}\n";
  if (!opt.news.empty()) {
    // Read before anything is written, so an unreadable news file costs no publishing work.
    auto text = read_news(opt.news);
    if (!text) return refuse(text.error());
    news = std::move(*text);
  }

  for (const auto& n : names) {
    if (is_player_file(n)) {
      fmt::print(stderr, "b2-make-mirror: note: \"{}\" is a player's own file; players who have one keep theirs\n", n);
    }
  }

  auto made = prepare_output(opt.mirror);
  if (!made) return refuse(made.error());
  const bool made_folder = *made;

  // From here on errors must return through this, not through refuse alone, or the partial tree
  // would stay. The text is printed after the clean-up.
  auto failed = [&](const std::string& text) {
    clean_up(opt.mirror, made_folder);
    return refuse(text);
  };

  const fs::path files_root = opt.mirror / "files";
  std::error_code ec;
  fs::create_directories(files_root, ec);
  if (ec) return failed(fmt::format("cannot create \"{}\": {}", b2::platform::path_to_utf8(files_root), ec.message()));
  // Folders are made before the workers start, so no two of them race to
  // create the same one.
  for (const auto& n : names) {
    // "Data/Maps/a.dat" needs "files/Data/Maps"; a name without a slash goes straight into
    // files_root, which exists already.
    if (auto slash = n.rfind('/'); slash != std::string::npos) {
      fs::create_directories(files_root / b2::platform::path_from_utf8(n.substr(0, slash)), ec);
      if (ec) return failed(fmt::format("cannot create the folder of \"files/{}\": {}", n, ec.message()));
    }
  }

  // hardware_concurrency may return 0 when the count is unknown.
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  auto out = publish_all(*files, no_zst, files_root, opt.level, threads);
  if (!out) return failed(out.error());

  // The manifest is written last: a tree without one is plainly unfinished.
  if (auto ok = write_new_file(opt.mirror / "files_delete.json", delete_list_json(deletes)); !ok)
    return failed(ok.error());
  if (auto ok = write_new_file(opt.mirror / "news.json", news); !ok) return failed(ok.error());
  if (auto ok = write_new_file(opt.mirror / "files.json", manifest_json(*out)); !ok) return failed(ok.error());

  std::uint64_t bytes = 0, zst_bytes = 0, copies = 0;
  for (const auto& f : *out) {
    bytes += f.size;
    // zst_size is added up just for files that have a compressed copy, so the two totals can cover
    // different numbers of files.
    if (f.compressed) {
      zst_bytes += f.zst_size;
      ++copies;
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  fmt::print("Published {} files ({} bytes), {} compressed copies ({} bytes) at level {} in {:.2f} s\n", out->size(),
             bytes, copies, zst_bytes, opt.level, seconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    auto opt = parse_args(b2::platform::program_arguments(argc, argv));
    if (!opt) {
      // Errors in the command line come with the usage text; refusals from run print their message
      // alone. Both end with the same exit code.
      fmt::print(stderr, "b2-make-mirror: {}\n{}", opt.error(), usage_text());
      return kFailed;
    }
    if (opt->help) {
      fmt::print("{}", usage_text());
      return 0;
    }
    return run(*opt);
  } catch (const std::exception& e) {
    return refuse(e.what());
  }
}
