// b2-make-game: writes a deterministic game-like folder. Exit codes: 0 done,
// 2 usage error or the folder could not be written.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "content.hpp"
#include "plan.hpp"
#include "platform/os_error.hpp"

namespace fs = std::filesystem;
using namespace b2::game;

namespace {

constexpr int kFailed = 2;

// The defaults are repeated by hand in kUsage, so a change here needs the same change there.
struct Options {
  std::uint64_t files = 300;
  std::uint64_t bytes = 40'000'000;
  std::uint64_t seed = 1;
  fs::path out;
};

const char* const kUsage =
    "usage: b2-make-game [--files N] [--size BYTES] [--seed S] OUT_FOLDER\n"
    "  --files N     number of files, at least 1 (default 300)\n"
    "  --size BYTES  total size in bytes (default 40000000)\n"
    "  --seed S      the same seed gives the same game (default 1)\n"
    "OUT_FOLDER must be missing or empty.\n";

int usage_error(const std::string& text) {
  fmt::print(stderr, "b2-make-game: {}\n{}", text, kUsage);
  return kFailed;
}

// Accepts the whole string or nothing. from_chars takes no leading blank or "+", and no "-" for an
// unsigned type; the ptr test refuses a tail, as in "12k". Empty text and numbers beyond 64 bits
// come back as an error code.
std::optional<std::uint64_t> parse_number(const std::string& s) {
  std::uint64_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// One unit of work: a segment of one file.
struct Piece {
  std::size_t file;
  std::uint64_t segment;
};

// State common to all workers of one run. `next` is the index of the first piece in the list that
// nobody has claimed; `failed` asks the other workers to stop.
struct Shared {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex error_mutex;
  std::string error;  // guarded by error_mutex; the first failure
};

// May be called by several workers at once. Later failures still set the flag but leave the first
// text in place.
void record(Shared& shared, std::string text) {
  std::lock_guard lock(shared.error_mutex);
  if (shared.error.empty()) shared.error = std::move(text);
  shared.failed = true;
}

// Runs on every thread at once until the pieces run out or some worker has failed. Each worker has
// its own buffer of one segment, so memory grows by 4 MiB per thread.
void worker(const std::vector<PlannedFile>& plan, const std::vector<Piece>& pieces, const fs::path& root,
            std::uint64_t seed, Shared& shared) {
  std::vector<char> buf(kSegmentSize);
  while (!shared.failed.load(std::memory_order_relaxed)) {
    // The atomic add gives each index to exactly one worker. The counter runs past the end, once
    // per finishing worker, which the next test expects.
    const std::size_t k = shared.next.fetch_add(1);
    if (k >= pieces.size()) return;
    const Piece& piece = pieces[k];
    const PlannedFile& f = plan[piece.file];
    // For a file of 10000000 bytes, segment 2 starts at 8388608 and has 1611392 bytes left, less
    // than a full segment. An empty file has one piece with len 0, so it is still created below.
    const std::uint64_t offset = piece.segment * kSegmentSize;
    const std::size_t len = static_cast<std::size_t>(std::min<std::uint64_t>(kSegmentSize, f.size - offset));
    fill_segment(f.kind, seed, piece.file, piece.segment, std::span<char>(buf.data(), len));
    const fs::path path = root / f.name;
    // Several workers may have the same file open. Whoever comes first creates it, and there must
    // be no O_TRUNC, which would drop segments already written by others.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
      record(shared, fmt::format("cannot create \"{}\": {}", f.name, b2::platform::system_error_text(errno)));
      return;
    }
    std::size_t done = 0;
    while (done < len) {
      // pwrite takes its own offset, so segments of one file can land in any order. It may write
      // less than asked, hence the loop.
      const ssize_t w = ::pwrite(fd, buf.data() + done, len - done, static_cast<off_t>(offset + done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        record(shared, fmt::format("cannot write \"{}\": {}", f.name, b2::platform::system_error_text(errno)));
        ::close(fd);
        return;
      }
      done += static_cast<std::size_t>(w);
    }
    // Some file systems report a failed write only at close, so its result counts too.
    if (::close(fd) != 0) {
      record(shared, fmt::format("cannot write \"{}\": {}", f.name, b2::platform::system_error_text(errno)));
      return;
    }
  }
}

int run(const Options& opt) {
  const auto started = std::chrono::steady_clock::now();
  std::error_code ec;
  // symlink_status looks at the link itself, so a dangling link counts as existing and is then
  // refused as no folder.
  if (fs::exists(fs::symlink_status(opt.out, ec))) {
    if (!fs::is_directory(opt.out, ec) || !fs::is_empty(opt.out, ec) || ec) {
      fmt::print(stderr, "b2-make-game: \"{}\" exists and is not an empty folder\n", opt.out.string());
      return kFailed;
    }
  }
  const auto plan = plan_game(static_cast<std::size_t>(opt.files), opt.bytes, opt.seed);

  std::vector<Piece> pieces;
  for (std::size_t i = 0; i < plan.size(); ++i) {
    const fs::path path = opt.out / plan[i].name;
    // Done before the threads start, so workers can open files without making folders. This also
    // creates OUT_FOLDER itself.
    fs::create_directories(path.parent_path(), ec);
    if (ec) {
      fmt::print(stderr, "b2-make-game: cannot create the folder of \"{}\": {}\n", plan[i].name, ec.message());
      return kFailed;
    }
    // Rounds up: 10000000 bytes give 3 segments. The minimum of 1 gives an empty file a piece,
    // without which it would never be created.
    const std::uint64_t segments = std::max<std::uint64_t>(1, (plan[i].size + kSegmentSize - 1) / kSegmentSize);
    for (std::uint64_t s = 0; s < segments; ++s) pieces.push_back(Piece{i, s});
  }

  Shared shared;
  // No more threads than pieces, and at least one, since hardware_concurrency may return 0. The
  // cap of 1024 keeps the cast to unsigned from losing bits.
  const unsigned n =
      std::max(1u, std::min<unsigned>(std::thread::hardware_concurrency(),
                                      static_cast<unsigned>(std::min<std::size_t>(pieces.size(), 1024))));
  {
    // Starts at 1 because this thread works too. The jthreads join at the end of the block, so the
    // error text can be read afterwards without the lock.
    std::vector<std::jthread> pool;
    for (unsigned i = 1; i < n; ++i) pool.emplace_back([&] { worker(plan, pieces, opt.out, opt.seed, shared); });
    worker(plan, pieces, opt.out, opt.seed, shared);
  }
  if (shared.failed) {
    fmt::print(stderr, "b2-make-game: {}\n", shared.error);
    return kFailed;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  fmt::print("Generated {} files ({} bytes) in {:.2f} s\n", plan.size(), opt.bytes, seconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-h" || a == "--help") {
      fmt::print("{}", kUsage);
      return 0;
    }
    if (a == "--files" || a == "--size" || a == "--seed") {
      if (i + 1 >= argc) return usage_error(a + " needs a value");
      const auto v = parse_number(argv[++i]);
      if (!v) return usage_error(fmt::format("{} wants a whole number, not \"{}\"", a, argv[i]));
      if (a == "--files") {
        if (*v == 0 || *v > 10'000'000) return usage_error("--files wants a number from 1 to 10000000");
        opt.files = *v;
      } else if (a == "--size") {
        opt.bytes = *v;
      } else {
        opt.seed = *v;
      }
      continue;
    }
    // A lone "-" passes as a folder name. Options may stand before or after the folder, and a
    // repeated one takes its last value.
    if (a.size() > 1 && a[0] == '-') return usage_error(fmt::format("unknown option \"{}\"", a));
    positional.push_back(a);
  }
  if (positional.size() != 1 || positional[0].empty()) return usage_error("expected one OUT_FOLDER");
  opt.out = positional[0];
  try {
    return run(opt);
  } catch (const std::exception& e) {
    fmt::print(stderr, "b2-make-game: {}\n", e.what());
    return kFailed;
  }
}
