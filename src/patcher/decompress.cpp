#include "patcher/decompress.hpp"

#include <cerrno>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <xxhash.h>
#include <zstd.h>

namespace b2::patcher {

namespace fs = std::filesystem;

bool is_retryable_open_error(int errnum) { return errnum == ETXTBSY || errnum == EACCES || errnum == EPERM; }

Result<UniqueFd> retry_file_op(std::string_view caller, const std::function<OpenResult()>& open,
                               const FileOpRetry& retry) {
  for (std::size_t attempt = 0;; ++attempt) {
    OpenResult r = open();
    if (r) return std::move(*r);
    if (!is_retryable_open_error(r.error()) || attempt >= retry.pauses.size())
      return fail(fmt::format("{}: {}", caller, platform::system_error_text(r.error())));
    if (retry.sleep)
      retry.sleep(retry.pauses[attempt]);
    else
      std::this_thread::sleep_for(retry.pauses[attempt]);
  }
}

fs::path side_file_path(const fs::path& target) {
  std::string name = target.has_filename() ? target.filename().string() : std::string("file");
  return target.parent_path() / fmt::format("{}.bak{}", name, ::getpid());
}

namespace {

struct DCtxFree {
  void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};
using DCtxPtr = std::unique_ptr<ZSTD_DCtx, DCtxFree>;

Result<DCtxPtr> make_decoder() {
  DCtxPtr d(ZSTD_createDCtx());
  if (!d) return fail("cannot allocate a decompression context");
  std::size_t r = ZSTD_initDStream(d.get());
  if (ZSTD_isError(r)) return fail(ZSTD_getErrorName(r));
  r = ZSTD_DCtx_loadDictionary(d.get(), nullptr, 0);
  if (ZSTD_isError(r)) return fail(ZSTD_getErrorName(r));
  return d;
}

void move_target_aside(const fs::path& target) {
  struct stat st {};
  if (::lstat(target.c_str(), &st) != 0) return;  // nothing there
  // A folder where the file goes is the player's, never ours to move: it
  // stays, and creating the file over it fails with the system's text.
  if (S_ISDIR(st.st_mode)) return;
  std::error_code ec;
  fs::path side = side_file_path(target);
  fs::remove(side, ec);
  // rename() replaces a file of the side file's name. A running executable
  // can be renamed though not written: its process keeps the old inode.
  fs::rename(target, side, ec);
  if (!ec) fs::remove(side, ec);
}

// Why the copy loop ended early.
struct CopyOutcome {
  enum { done, failed, too_long } kind = done;
  std::string error;
  std::uint64_t decoded = 0;
};

CopyOutcome copy_stream(int in_fd, ZSTD_DCtx* dctx, BufferedWriter& out, std::uint64_t expected_size,
                        XXH3_state_t* hash) {
  CopyOutcome res;
  std::vector<char> in_buf(ZSTD_DStreamInSize());
  ZSTD_inBuffer in{in_buf.data(), 0, 0};
  std::size_t last = 1;  // 0 once a frame is complete and flushed
  bool pending = false;  // the decoder may hold output it could not place
  for (;;) {
    if (in.pos == in.size && !pending) {
      ssize_t n = ::read(in_fd, in_buf.data(), in_buf.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        res.kind = CopyOutcome::failed;
        res.error = platform::system_error_text(errno);
        return res;
      }
      if (n == 0) break;
      in = ZSTD_inBuffer{in_buf.data(), static_cast<std::size_t>(n), 0};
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

Result<DecodedFile> decompress_zst_unflushed(const fs::path& compressed, const fs::path& target,
                                             std::uint64_t expected_size, const FileOpRetry& retry) {
  const std::string in_path = compressed.string();
  const std::string out_path = target.string();
  auto in = retry_file_op(
      "Failed to open zst", [&] { return open_read(in_path); }, retry);
  if (!in) return fail(in.error());

  move_target_aside(target);

  auto out_fd = retry_file_op(
      "Failed to create output", [&] { return create_truncate(out_path); }, retry);
  if (!out_fd) return fail(out_fd.error());
  BufferedWriter out(std::move(*out_fd));

  auto dctx = make_decoder();
  if (!dctx) return fail(fmt::format("Zstd decoder error: {}", dctx.error()));
  std::unique_ptr<XXH3_state_t, HashStateFree> hash(XXH3_createState());
  if (!hash || XXH3_64bits_reset(hash.get()) == XXH_ERROR)
    return fail(fmt::format("Zstd decompress error: {}", platform::system_error_text(ENOMEM)));

  CopyOutcome copied = copy_stream(in->get(), dctx->get(), out, expected_size, hash.get());
  if (copied.kind == CopyOutcome::failed) return fail(fmt::format("Zstd decompress error: {}", copied.error));
  if (auto st = out.flush(); !st) return fail(fmt::format("Flush error: {}", st.error()));
  DecodedFile decoded{out.release(), XXH3_64bits_digest(hash.get())};

  std::error_code ec;
  if (copied.kind == CopyOutcome::too_long) {
    // Decoding stopped past the expected size; the target keeps what was
    // written before that point.
    // Only the bound is known: how far the stream would have gone was never
    // learned, and the point where decoding stopped is no measure of it.
    decoded.file.reset();
    fs::remove(compressed, ec);
    return fail(size_mismatch(fmt::format("more than {}", expected_size), expected_size));
  }
  // The length of the file just written, asked of its descriptor.
  struct stat st {};
  const bool known = ::fstat(decoded.file.get(), &st) == 0;
  fs::remove(compressed, ec);
  if (known && static_cast<std::uint64_t>(st.st_size) != expected_size) {
    return fail(size_mismatch(std::to_string(st.st_size), expected_size));
  }
  return decoded;
}

Status decompress_zst_file(const fs::path& compressed, const fs::path& target, std::uint64_t expected_size,
                           const FileOpRetry& retry) {
  auto decoded = decompress_zst_unflushed(compressed, target, expected_size, retry);
  if (!decoded) return fail(std::move(decoded.error()));
  (void)::fsync(decoded->file.get());
  return {};
}

}  // namespace b2::patcher
