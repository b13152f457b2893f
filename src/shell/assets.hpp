#pragma once

// Serving the embedded page files: look-up by path, Brotli decompression,
// content type from the name.

#include <string>
#include <string_view>

#include "platform/result.hpp"
#include "shell/context.hpp"

namespace b2::shell {

// The entry stored under exactly `path` ("/index.html"), or null.
const AssetEntry* find_exact(const AssetTable& table, std::string_view path);

// The entry that answers a request for `path`: one trailing and one leading
// "/" removed (empty stands for "index.html"), then tried as the path itself,
// path + ".html", path + "/index.html", and finally "index.html". Null only
// when the table has no "/index.html" either.
const AssetEntry* resolve(const AssetTable& table, std::string_view path);

// The entry's bytes, decompressed.
Result<std::string> decompress(const AssetTable& table, const AssetEntry& entry);

// "text/html", "application/javascript", "font/woff2", ...; from the name's
// extension, "application/octet-stream" when unknown.
std::string_view content_type(std::string_view path);

struct ServedFile {
  std::string path;  // the entry's own path
  std::string_view mime;
  std::string data;
};
Result<ServedFile> serve(const AssetTable& table, std::string_view path);

}  // namespace b2::shell
