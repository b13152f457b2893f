// The percent-encoder: only unreserved bytes, "/" and upper-case %XX come
// out, and decoding gives back the name with "\" read as "/".

#include <algorithm>
#include <string>

#include "fuzz_check.hpp"
#include "patcher/remote_path.hpp"

namespace {

bool unreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;  // lower case is not what the encoder writes
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view name = b2::fuzz::as_text(data, size);
  const std::string encoded = b2::patcher::remote_path(name);
  std::string decoded;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    const char c = encoded[i];
    if (c == '%') {
      B2_PROPERTY(i + 2 < encoded.size());
      const int hi = hex(encoded[i + 1]), lo = hex(encoded[i + 2]);
      B2_PROPERTY(hi >= 0 && lo >= 0);
      const char byte = static_cast<char>(hi * 16 + lo);
      B2_PROPERTY(!unreserved(byte) && byte != '/');  // nothing encoded that needed no encoding
      decoded += byte;
      i += 2;
    } else {
      B2_PROPERTY(unreserved(c) || c == '/');
      decoded += c;
    }
  }
  std::string expected(name);
  std::ranges::replace(expected, '\\', '/');
  B2_PROPERTY(decoded == expected);
  return 0;
}
