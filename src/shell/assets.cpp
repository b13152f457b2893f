/*
 * Answers a page request from a table of Brotli-compressed files. serve takes three steps: resolve
 * picks an entry, decompress unpacks that entry's slice of the table's blob, and content_type
 * reads the MIME type from the entry's own path, so a request answered by a fallback page gets
 * that page's type. A failure at either of the first two steps ends the request with an error
 * text. Nothing is cached, so each call decompresses afresh.
 */
#include "shell/assets.hpp"

#include <array>
#include <utility>

#include <brotli/decode.h>
#include <fmt/format.h>

namespace b2::shell {

const AssetEntry* find_exact(const AssetTable& table, std::string_view path) {
  for (const auto& e : table.entries) {
    if (e.path == path) return &e;
  }
  return nullptr;
}

const AssetEntry* resolve(const AssetTable& table, std::string_view path) {
  // One trailing and one leading "/" go, no more: "a//" names no file.
  if (path.ends_with('/')) path.remove_suffix(1);
  if (path.starts_with('/')) path.remove_prefix(1);
  if (path.empty()) path = "index.html";
  // Built by appending: GCC 12 at -O3 warns falsely (-Wrestrict) inside
  // operator+(const char*, std::string&&).
  std::string base = path.starts_with('/') ? "" : "/";
  // With "settings/" the base becomes "/settings", and "/settings.html" and "/settings/index.html"
  // follow; the first entry found wins.
  base += path;
  for (const std::string& candidate : {base, base + ".html", base + "/index.html"}) {
    if (const AssetEntry* e = find_exact(table, candidate)) return e;
  }
  // An unknown path, a missing image included, gets the start page instead of an error.
  return find_exact(table, "/index.html");
}

Result<std::string> decompress(const AssetTable& table, const AssetEntry& entry) {
  std::string out(entry.original_size, '\0');
  // Goes in as the buffer's capacity and comes back as the bytes written, so a stream shorter than
  // original_size is refused as well.
  std::size_t n = out.size();
  const auto* in = table.blob + entry.offset;
  if (BrotliDecoderDecompress(entry.size, in, &n, reinterpret_cast<uint8_t*>(out.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      n != entry.original_size) {
    return fail(fmt::format("the page file {} cannot be decompressed", entry.path));
  }
  return out;
}

std::string_view content_type(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 27> kTypes{{
      {".html", "text/html"},       {".htm", "text/html"},       {".js", "text/javascript"},
      {".mjs", "text/javascript"},  {".css", "text/css"},        {".json", "application/json"},
      {".map", "application/json"}, {".svg", "image/svg+xml"},   {".png", "image/png"},
      {".jpg", "image/jpeg"},       {".jpeg", "image/jpeg"},     {".gif", "image/gif"},
      {".webp", "image/webp"},      {".ico", "image/x-icon"},    {".avif", "image/avif"},
      {".woff2", "font/woff2"},     {".woff", "font/woff"},      {".ttf", "font/ttf"},
      {".otf", "font/otf"},         {".webm", "video/webm"},     {".mp4", "video/mp4"},
      {".mp3", "audio/mpeg"},       {".ogg", "audio/ogg"},       {".wav", "audio/wav"},
      {".txt", "text/plain"},       {".xml", "application/xml"}, {".wasm", "application/wasm"},
  }};
  const auto slash = path.rfind('/');
  // Only the last segment is searched for a dot: "/v1.2/readme" has no extension, while
  // "/a/LOGO.PNG" gives ".png" after lower-casing.
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext(name.substr(dot));
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return type;
  }
  return "application/octet-stream";
}

Result<ServedFile> serve(const AssetTable& table, std::string_view path) {
  const AssetEntry* e = resolve(table, path);
  if (e == nullptr) return fail(fmt::format("no page file answers {}", path));
  auto data = decompress(table, *e);
  if (!data) return fail(data.error());
  return ServedFile{std::string(e->path), content_type(e->path), std::move(*data)};
}

}  // namespace b2::shell
