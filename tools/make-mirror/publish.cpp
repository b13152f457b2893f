#include "publish.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include <xxhash.h>
#include <zstd.h>
#include <nlohmann/json.hpp>
#include "platform/os_error.hpp"
#include "platform/path_text.hpp"
#include "platform/tool_files.hpp"

namespace b2::mirror {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kReadSize = 1 << 20;

using b2::platform::File;

// Closing a written file can report a late write error.
int close_file(File& f) {
  auto closed = b2::platform::close_checked(f);
  return closed ? 0 : closed.error();
}

int write_all(const File& f, const char* data, std::size_t n) {
  while (n > 0) {
    auto w = f.write({data, n});
    if (!w) return w.error();
    if (*w == 0) return b2::platform::short_write_error();
    data += *w;
    n -= *w;
  }
  return 0;
}

struct CctxFree {
  void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};
struct StateFree {
  void operator()(XXH3_state_t* s) const { XXH3_freeState(s); }
};

// One compressor, hash state and buffer pair per worker thread, reused from
// file to file: a game has many small files, and setting these up again for
// each would cost more than compressing them.
struct WorkerTools {
  std::unique_ptr<ZSTD_CCtx, CctxFree> cctx{ZSTD_createCCtx()};
  std::unique_ptr<XXH3_state_t, StateFree> hash{XXH3_createState()};
  std::vector<char> in = std::vector<char>(kReadSize);
  std::vector<char> out = std::vector<char>(std::max<std::size_t>(ZSTD_CStreamOutSize(), kReadSize));
};

// The tools of the worker running on this thread; they live on the
// worker's own stack. A thread_local object with a destructor would be
// simpler, but mingw-w64's emulated thread-local storage can release it
// before its destructor runs at thread exit (seen as a crash in
// ZSTD_freeCCtx), so only a plain pointer is thread-local.
thread_local WorkerTools* current_tools = nullptr;

Result<File> create_output(const fs::path& p, const std::string& shown) {
  auto f = b2::platform::create_new_file(p);
  if (!f) return fail(fmt::format("cannot create \"{}\": {}", shown, b2::platform::system_error_text(f.error())));
  return std::move(*f);
}

Status zstd_check(std::size_t code, const std::string& name) {
  if (ZSTD_isError(code)) return fail(fmt::format("cannot compress \"{}\": {}", name, ZSTD_getErrorName(code)));
  return {};
}

}  // namespace

Result<PublishedFile> publish_file(const GameFile& file, const fs::path& files_root, bool compress, int level,
                                   int zstd_workers) {
  std::optional<WorkerTools> own;  // a caller that is not a worker
  WorkerTools& t = current_tools ? *current_tools : own.emplace();
  if (!t.cctx || !t.hash) return fail("out of memory");
  PublishedFile result{file.name, 0, 0, 0, compress};

  // Non-blocking: a pipe put in the file's place after the walk is refused
  // below instead of waited on (a regular file ignores the flag).
  auto opened = b2::platform::open_source_file(file.path);
  if (!opened)
    return fail(fmt::format("cannot read \"{}\": {}", file.name, b2::platform::system_error_text(opened.error())));
  File in = std::move(*opened);
  if (auto regular = b2::platform::is_regular_file(in); !regular || !*regular) {
    return fail(fmt::format("\"{}\" is not a regular file", file.name));
  }

  const fs::path plain_path = files_root / b2::platform::path_from_utf8(file.name);
  auto plain_fd = create_output(plain_path, "files/" + file.name);
  if (!plain_fd) return fail(plain_fd.error());
  File plain = std::move(*plain_fd);
  File zst;
  ZSTD_CCtx* cctx = t.cctx.get();
  if (compress) {
    fs::path zst_path = plain_path;
    zst_path += ".zst";
    auto zst_fd = create_output(zst_path, "files/" + file.name + ".zst");
    if (!zst_fd) return fail(zst_fd.error());
    zst = std::move(*zst_fd);
    ZSTD_CCtx_reset(cctx, ZSTD_reset_session_and_parameters);
    if (auto ok = zstd_check(ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, level), file.name); !ok) {
      return fail(ok.error());
    }
    // A checksum lets the launcher tell a damaged download from a good one
    // before it writes the file.
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1);
    // Without threading support in the library this fails, and the file is
    // then compressed on this thread alone.
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_nbWorkers, file.size >= kParallelFileSize ? zstd_workers : 0);
    // The size in the frame header lets the encoder size its window to the
    // file, which keeps small files' decoding memory small.
    ZSTD_CCtx_setPledgedSrcSize(cctx, file.size);
  }
  XXH3_64bits_reset(t.hash.get());

  auto drain = [&](ZSTD_inBuffer& input, ZSTD_EndDirective mode) -> Status {
    while (true) {
      ZSTD_outBuffer output{t.out.data(), t.out.size(), 0};
      const std::size_t left = ZSTD_compressStream2(cctx, &output, &input, mode);
      if (auto ok = zstd_check(left, file.name); !ok) return ok;
      if (int err = write_all(zst, t.out.data(), output.pos)) {
        return fail(fmt::format("cannot write \"files/{}.zst\": {}", file.name, b2::platform::system_error_text(err)));
      }
      const bool done = mode == ZSTD_e_end ? left == 0 : input.pos == input.size;
      if (done) return {};
    }
  };

  while (true) {
    auto n = in.read({t.in.data(), t.in.size()});
    if (!n) return fail(fmt::format("cannot read \"{}\": {}", file.name, b2::platform::system_error_text(n.error())));
    if (*n == 0) break;
    const std::size_t len = *n;
    result.size += len;
    if (result.size > file.size) break;  // reported below
    XXH3_64bits_update(t.hash.get(), t.in.data(), len);
    if (int err = write_all(plain, t.in.data(), len)) {
      return fail(fmt::format("cannot write \"files/{}\": {}", file.name, b2::platform::system_error_text(err)));
    }
    if (compress) {
      ZSTD_inBuffer input{t.in.data(), len, 0};
      if (auto ok = drain(input, ZSTD_e_continue); !ok) return fail(ok.error());
    }
  }
  // The size goes into the manifest and the frame header; a file that grows
  // or shrinks while it is published would make both wrong.
  if (result.size != file.size) return fail(fmt::format("\"{}\" changed while it was being published", file.name));
  if (compress) {
    ZSTD_inBuffer input{nullptr, 0, 0};
    if (auto ok = drain(input, ZSTD_e_end); !ok) return fail(ok.error());
    if (auto info = zst.info()) result.zst_size = info->size;
    if (int err = close_file(zst))
      return fail(fmt::format("cannot write \"files/{}.zst\": {}", file.name, b2::platform::system_error_text(err)));
  }
  if (int err = close_file(plain))
    return fail(fmt::format("cannot write \"files/{}\": {}", file.name, b2::platform::system_error_text(err)));
  result.hash = XXH3_64bits_digest(t.hash.get());
  return result;
}

Result<std::vector<PublishedFile>> publish_all(const std::vector<GameFile>& files, const std::set<std::string>& no_zst,
                                               const fs::path& files_root, int level, unsigned threads) {
  // Largest first: the long jobs start at once and the small ones fill the
  // gaps, instead of one big file running alone at the end.
  std::vector<std::size_t> order(files.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return files[a].size > files[b].size; });

  std::vector<std::optional<Result<PublishedFile>>> results(files.size());  // slot i written only by its worker
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  const unsigned workers = std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(files.size())));
  const int zstd_workers = static_cast<int>(std::max(2u, threads));

  auto work = [&] {
    WorkerTools tools;
    current_tools = &tools;
    struct Unset {
      ~Unset() { current_tools = nullptr; }
    } unset;
    while (!failed.load(std::memory_order_relaxed)) {
      const std::size_t k = next.fetch_add(1);
      if (k >= order.size()) return;
      const GameFile& f = files[order[k]];
      auto r = publish_file(f, files_root, !no_zst.contains(f.name), level, zstd_workers);
      if (!r) failed.store(true);
      results[order[k]] = std::move(r);
    }
  };
  std::vector<std::jthread> pool;
  for (unsigned i = 1; i < workers; ++i) pool.emplace_back(work);
  work();
  pool.clear();  // joins

  std::vector<PublishedFile> out;
  out.reserve(files.size());
  for (auto& r : results) {
    if (r && !*r) return fail(r->error());
  }
  for (auto& r : results) out.push_back(std::move(**r));
  return out;
}

std::string manifest_json(const std::vector<PublishedFile>& files) {
  std::string out = "[";
  for (std::size_t i = 0; i < files.size(); ++i) {
    nlohmann::ordered_json e;
    e["fileName"] = files[i].name;
    e["size"] = files[i].size;
    e["hash"] = files[i].hash;
    out += i == 0 ? "\n  " : ",\n  ";
    out += e.dump();
  }
  out += files.empty() ? "]\n" : "\n]\n";
  return out;
}

std::string delete_list_json(const std::vector<std::string>& names) {
  std::vector<PublishedFile> entries;
  for (const auto& n : names) entries.push_back(PublishedFile{n, 0, 0, 0, false});
  return manifest_json(entries);
}

Result<std::string> read_news(const fs::path& path) {
  const std::string shown = b2::platform::path_to_utf8(path);
  // Never waited on: a pipe or a device is refused (links are followed here).
  std::error_code link_ec;
  fs::path real = fs::weakly_canonical(path, link_ec);
  if (link_ec) real = path;
  auto opened = b2::platform::open_source_file(real);
  if (!opened)
    return fail(
        fmt::format("cannot read the news file \"{}\": {}", shown, b2::platform::system_error_text(opened.error())));
  File in = std::move(*opened);
  auto info = in.info();
  if (!info)
    return fail(
        fmt::format("cannot read the news file \"{}\": {}", shown, b2::platform::system_error_text(info.error())));
  if (auto regular = b2::platform::is_regular_file(in); !regular || !*regular) {
    return fail(fmt::format("the news file \"{}\" is not a regular file", shown));
  }
  auto too_large = [&] { return fail(fmt::format("the news file \"{}\" is larger than {} bytes", shown, kNewsLimit)); };
  if (info->size > kNewsLimit) return too_large();
  // The file may still grow while it is read: the bound holds whatever
  // the size said.
  std::string s;
  s.reserve(static_cast<std::size_t>(info->size));
  char buf[64 * 1024];
  while (true) {
    auto n = in.read({buf, sizeof buf});
    if (!n)
      return fail(
          fmt::format("cannot read the news file \"{}\": {}", shown, b2::platform::system_error_text(n.error())));
    if (*n == 0) break;
    if (s.size() + *n > kNewsLimit) return too_large();
    s.append(buf, *n);
  }
  // The launcher parses the news strictly: a byte-order mark or a second
  // value makes the whole document unreadable for every player.
  if (s.starts_with("\xEF\xBB\xBF"))
    return fail(fmt::format("the news file \"{}\" starts with a byte-order mark", shown));
  try {
    const auto doc = nlohmann::json::parse(s);
    (void)doc;
  } catch (const nlohmann::json::exception& e) {
    return fail(fmt::format("the news file \"{}\" is not one JSON value: {}", shown, e.what()));
  }
  return s;
}

Status write_new_file(const fs::path& path, std::string_view text) {
  const std::string shown = b2::platform::path_to_utf8(path);
  auto f = b2::platform::create_new_file(path);
  if (!f) return fail(fmt::format("cannot create \"{}\": {}", shown, b2::platform::system_error_text(f.error())));
  if (int err = write_all(*f, text.data(), text.size())) {
    return fail(fmt::format("cannot write \"{}\": {}", shown, b2::platform::system_error_text(err)));
  }
  if (int err = close_file(*f))
    return fail(fmt::format("cannot write \"{}\": {}", shown, b2::platform::system_error_text(err)));
  return {};
}

}  // namespace b2::mirror
