// The capped zstd decoder: whatever the compressed copy holds, the decoded
// file never grows past the expected size, and success means exactly it.
// The first two bytes of the input choose the cap (0..65535).

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_check.hpp"
#include "patcher/decompress.hpp"

namespace fs = std::filesystem;

namespace {

fs::path scratch() {
  static const fs::path dir = [] {
    const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    fs::path d = base / ("b2-zstd-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint64_t cap = static_cast<std::uint64_t>(data[0]) << 8 | data[1];
  const fs::path zst = scratch() / "in.zst", target = scratch() / "out.bin";
  {
    std::ofstream out(zst, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + 2), static_cast<std::streamsize>(size - 2));
  }
  std::error_code ec;
  fs::remove(target, ec);
  b2::patcher::FileOpRetry no_retry;
  no_retry.pauses.clear();
  const auto done = b2::patcher::decompress_zst_file(zst, target, cap, no_retry);
  const auto length = fs::file_size(target, ec);
  if (!ec) B2_PROPERTY(length <= cap);
  if (done) B2_PROPERTY(!ec && length == cap);
  fs::remove(zst, ec);
  return 0;
}
