#include "patcher/remote_path.hpp"
#include "platform/path_text.hpp"

namespace b2::patcher {

namespace {
bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}
}  // namespace

std::string remote_path(std::string_view file_name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(file_name.size());
  // "/" between segments stays; every other byte is judged on its own, so
  // splitting and joining again is the same as one walk over the bytes.
  for (char ch : file_name) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '\\' || c == '/') {
      out += '/';
    } else if (unreserved(c)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

std::string compressed_copy_name(std::string_view file_name) {
  // The last "." splits stem and extension unless it is the name's first
  // character: such a name, like one without ".", has an empty extension.
  auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(file_name) + "..zst";
  return std::string(file_name) + ".zst";
}

std::filesystem::path compressed_copy_path(const std::filesystem::path& target) {
  return target.parent_path() /
         platform::path_from_utf8(compressed_copy_name(platform::path_to_utf8(target.filename())));
}

}  // namespace b2::patcher
