#include "patcher/decompress.hpp"

#include <cerrno>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <xxhash.h>
#include <zstd.h>

#include "platform/clock.hpp"
#include "platform/path_text.hpp"
#include "platform/process.hpp"

namespace b2::patcher {

namespace fs = std::filesystem;

bool is_retryable_open_error(int errnum) { return platform::is_in_use_or_denied(errnum); }

Result<UniqueFd> retry_file_op(std::string_view caller, const std::function<OpenResult()>& open,
                               const FileOpRetry& retry) {
  for (std::size_t attempt = 0;; ++attempt) {
    OpenResult r = open();
    if (r) return std::move(*r);
    if (!is_retryable_open_error(r.error()) || attempt >= retry.pauses.size())
      return fail(fmt::format("{}: {}", caller, platform::system_error_text(r.error())));
    platform::clock().sleep_for(retry.pauses[attempt]);
  }
}

fs::path side_file_path(const fs::path& target) {
  std::string name = target.has_filename() ? platform::path_to_utf8(target.filename()) : std::string("file");
  return target.parent_path() / fmt::format("{}.bak{}", name, platform::current_process_id());
}

namespace {

struct DCtxFree {
  void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};
using DCtxPtr = std::unique_ptr<ZSTD_DCtx, DCtxFree>;

// This thread's decoder, reset to a fresh one's state: making a decoder for
// each file cost a small file more than decoding it.
Result<ZSTD_DCtx*> thread_decoder() {
  thread_local DCtxPtr d;
  if (!d) {
    d.reset(ZSTD_createDCtx());
    if (!d) return fail("cannot allocate a decompression context");
  } else if (std::size_t r = ZSTD_DCtx_reset(d.get(), ZSTD_reset_session_and_parameters); ZSTD_isError(r)) {
    d.reset();
    return fail(ZSTD_getErrorName(r));
  }
  std::size_t r = ZSTD_initDStream(d.get());
  if (ZSTD_isError(r)) return fail(ZSTD_getErrorName(r));
  r = ZSTD_DCtx_loadDictionary(d.get(), nullptr, 0);
  if (ZSTD_isError(r)) return fail(ZSTD_getErrorName(r));
  return d.get();
}

void move_target_aside(const fs::path& target) {
  platform::FileSystem& disk = platform::file_system();
  auto there = disk.link_info(target);
  if (!there) return;  // nothing there
  // A folder where the file goes is the player's, never ours to move: it
  // stays, and creating the file over it fails with the system's text.
  if (there->is_directory) return;
  fs::path side = side_file_path(target);
  (void)disk.remove(side);
  // rename() replaces a file of the side file's name. A running executable
  // can be renamed though not written: its process keeps the old inode.
  // A failed rename (another device, a full or failing disk) leaves the
  // target where it is, to be truncated by the creation that follows.
  if (disk.rename(target, side)) (void)disk.remove(side);
}

// Why the copy loop ended early.
struct CopyOutcome {
  enum { done, failed, too_long } kind = done;
  std::string error;
  std::uint64_t decoded = 0;
};

// Where the compressed bytes come from: next() offers the next piece (an
// empty one at the end) or fails with the system's text.
struct FileSource {
  const UniqueFd& file;
  std::vector<char> buffer = std::vector<char>(ZSTD_DStreamInSize());
  Result<std::span<const char>> next() {
    auto n = file.read(buffer);
    if (!n) return fail(platform::system_error_text(n.error()));
    return std::span<const char>(buffer.data(), *n);
  }
};

struct MemorySource {
  std::string_view bytes;
  Result<std::span<const char>> next() {
    std::span<const char> all(bytes.data(), bytes.size());
    bytes = {};
    return all;
  }
};

template <class Source>
CopyOutcome copy_stream(Source& source, ZSTD_DCtx* dctx, BufferedWriter& out, std::uint64_t expected_size,
                        XXH3_state_t* hash) {
  CopyOutcome res;
  ZSTD_inBuffer in{nullptr, 0, 0};
  std::size_t last = 1;  // 0 once a frame is complete and flushed
  bool pending = false;  // the decoder may hold output it could not place
  for (;;) {
    if (in.pos == in.size && !pending) {
      auto piece = source.next();
      if (!piece) {
        res.kind = CopyOutcome::failed;
        res.error = std::move(piece.error());
        return res;
      }
      if (piece->empty()) break;
      in = ZSTD_inBuffer{piece->data(), piece->size(), 0};
    }
    if (last == 0) {
      // Another frame follows a complete one.
      ZSTD_DCtx_reset(dctx, ZSTD_reset_session_only);
    }
    std::span<char> spare = out.spare();
    ZSTD_outBuffer o{spare.data(), spare.size(), 0};
    std::size_t r = ZSTD_decompressStream(dctx, &o, &in);
    if (ZSTD_isError(r)) {
      res.kind = CopyOutcome::failed;
      res.error = ZSTD_getErrorName(r);
      return res;
    }
    last = r;
    pending = r != 0 && o.pos == o.size;
    res.decoded += o.pos;
    if (res.decoded > expected_size) {
      res.kind = CopyOutcome::too_long;
      return res;
    }
    // The bytes are hashed on their way to the file, so the verification
    // need not read the file back.
    XXH3_64bits_update(hash, spare.data(), o.pos);
    out.commit(o.pos);
    if (out.full()) {
      if (auto st = out.flush(); !st) {
        res.kind = CopyOutcome::failed;
        res.error = st.error();
        return res;
      }
    }
  }
  if (last != 0) {
    res.kind = CopyOutcome::failed;
    res.error = "incomplete frame";
  }
  return res;
}

std::string size_mismatch(std::string_view got, std::uint64_t expected) {
  return fmt::format("Decompressed size mismatch: got {} bytes, expected {} (corrupt .zst on server)", got, expected);
}

struct HashStateFree {
  void operator()(XXH3_state_t* s) const { XXH3_freeState(s); }
};

}  // namespace

namespace {

// Everything after the compressed bytes are at hand: the old target moved
// aside, the new one created and filled. `remove_copy` deletes the copy's
// file at the points where the copy is done with, when there is one.
template <class Source>
Result<DecodedFile> decode_into(Source& source, const fs::path& target, std::uint64_t expected_size,
                                const FileOpRetry& retry, const std::function<void()>& remove_copy) {
  const fs::path& out_path = target;
  move_target_aside(target);

  auto out_fd = retry_file_op(
      "Failed to create output", [&] { return create_truncate(out_path); }, retry);
  if (!out_fd) return fail(out_fd.error());
  BufferedWriter out(std::move(*out_fd));

  auto dctx = thread_decoder();
  if (!dctx) return fail(fmt::format("Zstd decoder error: {}", dctx.error()));
  std::unique_ptr<XXH3_state_t, HashStateFree> hash(XXH3_createState());
  if (!hash || XXH3_64bits_reset(hash.get()) == XXH_ERROR)
    return fail(fmt::format("Zstd decompress error: {}", platform::system_error_text(ENOMEM)));

  CopyOutcome copied = copy_stream(source, *dctx, out, expected_size, hash.get());
  if (copied.kind == CopyOutcome::failed) return fail(fmt::format("Zstd decompress error: {}", copied.error));
  if (auto st = out.flush(); !st) return fail(fmt::format("Flush error: {}", st.error()));
  DecodedFile decoded{out.release(), XXH3_64bits_digest(hash.get())};

  if (copied.kind == CopyOutcome::too_long) {
    // Decoding stopped past the expected size; the target keeps what was
    // written before that point.
    // Only the bound is known: how far the stream would have gone was never
    // learned, and the point where decoding stopped is no measure of it.
    decoded.file.reset();
    remove_copy();
    return fail(size_mismatch(fmt::format("more than {}", expected_size), expected_size));
  }
  // The length of the file just written, asked of its descriptor.
  auto written = decoded.file.info();
  remove_copy();
  if (written && written->size != expected_size) {
    return fail(size_mismatch(std::to_string(written->size), expected_size));
  }
  return decoded;
}

}  // namespace

Result<DecodedFile> decompress_zst_unflushed(const fs::path& compressed, const fs::path& target,
                                             std::uint64_t expected_size, const FileOpRetry& retry) {
  const fs::path& in_path = compressed;
  auto in = retry_file_op(
      "Failed to open zst", [&] { return open_read(in_path); }, retry);
  if (!in) return fail(in.error());
  FileSource source{*in};
  return decode_into(source, target, expected_size, retry, [&] { (void)platform::file_system().remove(compressed); });
}

Result<DecodedFile> decompress_zst_buffer_unflushed(std::string_view compressed, const fs::path& target,
                                                    std::uint64_t expected_size, const FileOpRetry& retry) {
  MemorySource source{compressed};
  return decode_into(source, target, expected_size, retry, [] {});
}

Status decompress_zst_file(const fs::path& compressed, const fs::path& target, std::uint64_t expected_size,
                           const FileOpRetry& retry) {
  auto decoded = decompress_zst_unflushed(compressed, target, expected_size, retry);
  if (!decoded) return fail(std::move(decoded.error()));
  (void)decoded->file.sync();
  return {};
}

}  // namespace b2::patcher
