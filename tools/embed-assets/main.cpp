// Packs every file of a page build folder into one Brotli blob and writes a
// C++ file that pulls the blob in with `.incbin` and holds the index
// (path, offset, sizes). The blob never passes through the compiler as an
// array literal, so a page build of many megabytes costs the build only the
// packing time.
//
// Usage: embed-assets <page folder> <output folder> <namespace> <variable>
// Writes <output folder>/assets.bin and <output folder>/assets.cpp, which
// defines `const b2::shell::AssetTable <namespace>::<variable>`.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <fmt/format.h>

namespace fs = std::filesystem;

namespace {

struct Packed {
  std::string path;
  std::size_t offset = 0;
  std::size_t size = 0;
  std::size_t original_size = 0;
};

bool read_file(const fs::path& p, std::string& out) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Text compresses well and is small; pictures, fonts and videos are stored
// almost without gain, so a fast level keeps the build short for them.
int quality_for(const std::string& path, std::size_t size) {
  static const char* kText[] = {".html", ".js", ".mjs", ".css", ".svg", ".json", ".txt", ".map", ".xml"};
  for (const char* ext : kText) {
    if (path.ends_with(ext)) return size <= (4u << 20) ? BROTLI_MAX_QUALITY : 9;
  }
  return 5;
}

bool compress(const std::string& in, int quality, std::string& out) {
  std::size_t cap = BrotliEncoderMaxCompressedSize(in.size());
  if (cap == 0) cap = in.size() + 1024;
  out.resize(cap);
  std::size_t n = out.size();
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(),
                             reinterpret_cast<const uint8_t*>(in.data()), &n, reinterpret_cast<uint8_t*>(out.data()))) {
    return false;
  }
  out.resize(n);
  return true;
}

bool round_trips(const std::string& original, const std::string& packed) {
  std::string back(original.size(), '\0');
  std::size_t n = back.size();
  if (BrotliDecoderDecompress(packed.size(), reinterpret_cast<const uint8_t*>(packed.data()), &n,
                              reinterpret_cast<uint8_t*>(back.data())) != BROTLI_DECODER_RESULT_SUCCESS) {
    return false;
  }
  return n == original.size() && back == original;
}

// A C++ string literal of `s` (paths of a page build are plain text, but a
// quote or backslash must not end the literal).
std::string literal(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      out += fmt::format("\\{:03o}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

bool write_if_changed(const fs::path& p, const std::string& text) {
  std::string old;
  if (read_file(p, old) && old == text) return true;
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: embed-assets <page folder> <output folder> <namespace> <variable>\n");
    return 2;
  }
  const fs::path root = argv[1];
  const fs::path out_dir = argv[2];
  const std::string ns = argv[3];
  const std::string var = argv[4];

  std::error_code ec;
  if (!fs::is_directory(root, ec)) {
    std::fprintf(stderr, "embed-assets: %s is not a folder\n", root.c_str());
    return 1;
  }
  std::vector<fs::path> files;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file()) files.push_back(it->path());
  }
  if (ec) {
    std::fprintf(stderr, "embed-assets: cannot list %s: %s\n", root.c_str(), ec.message().c_str());
    return 1;
  }
  std::sort(files.begin(), files.end());

  std::string blob;
  std::vector<Packed> index;
  for (const auto& f : files) {
    std::string data;
    if (!read_file(f, data)) {
      std::fprintf(stderr, "embed-assets: cannot read %s\n", f.c_str());
      return 1;
    }
    Packed p;
    p.path = "/" + fs::relative(f, root).generic_string();
    std::string packed;
    if (!compress(data, quality_for(p.path, data.size()), packed) || !round_trips(data, packed)) {
      std::fprintf(stderr, "embed-assets: cannot compress %s\n", f.c_str());
      return 1;
    }
    // Each stream starts on an 8-byte boundary; nothing depends on it but
    // it keeps offsets tidy in a hex dump.
    blob.resize((blob.size() + 7) & ~std::size_t{7});
    p.offset = blob.size();
    p.size = packed.size();
    p.original_size = data.size();
    blob += packed;
    index.push_back(std::move(p));
  }

  fs::create_directories(out_dir, ec);
  const fs::path bin = fs::absolute(out_dir / "assets.bin");
  if (!write_if_changed(bin, blob)) {
    std::fprintf(stderr, "embed-assets: cannot write %s\n", bin.c_str());
    return 1;
  }

  const std::string sym = fmt::format("b2_assets_blob_{}", var);
  std::string cpp;
  cpp += "// Generated by tools/embed-assets from " + root.generic_string() + "; do not edit.\n";
  cpp += "#include \"shell/context.hpp\"\n\n";
  cpp += fmt::format(
      "__asm__(\".section .rodata.{0},\\\"a\\\",@progbits\\n\"\n"
      "        \".balign 16\\n\"\n"
      "        \".globl {0}\\n\"\n"
      "        \".type {0}, @object\\n\"\n"
      "        \"{0}:\\n\"\n"
      "        \".incbin \\\"{1}\\\"\\n\"\n"
      "        \".byte 0\\n\"\n"
      "        \".size {0}, .-{0}\\n\"\n"
      "        \".previous\\n\");\n\n",
      sym, bin.generic_string());
  cpp += fmt::format("extern \"C\" const unsigned char {}[];\n\n", sym);
  cpp += "namespace {\nconstexpr b2::shell::AssetEntry kEntries[] = {\n";
  for (const auto& p : index) {
    cpp += fmt::format("    {{{}, {}u, {}u, {}u}},\n", literal(p.path), p.offset, p.size, p.original_size);
  }
  if (index.empty()) cpp += "    {\"\", 0u, 0u, 0u},\n";
  cpp += "};\n}  // namespace\n\n";
  cpp += fmt::format("namespace {} {{\n", ns);
  cpp += fmt::format("extern const b2::shell::AssetTable {};\n", var);
  cpp += fmt::format("const b2::shell::AssetTable {}{{{}, std::span<const b2::shell::AssetEntry>(kEntries, {}u)}};\n",
                     var, sym, index.size());
  cpp += fmt::format("}}  // namespace {}\n", ns);
  if (!write_if_changed(out_dir / "assets.cpp", cpp)) {
    std::fprintf(stderr, "embed-assets: cannot write %s\n", (out_dir / "assets.cpp").c_str());
    return 1;
  }
  std::printf("embed-assets: %zu files, %zu bytes packed\n", index.size(), blob.size());
  return 0;
}
