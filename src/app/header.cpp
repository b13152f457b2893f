/*
 * Gathers facts about the build, the system and the environment and formats them as log lines.
 * Collecting, formatting and writing are separate steps joined by HeaderInfo, so the lines can be
 * produced from given values without asking the system. One UTF-8 decoder serves both text rules:
 * folder names are repaired, while a proxy value that fails the check is left out.
 */
#include "app/header.hpp"

#include "b2/build_config.hpp"
#include "platform/app_folders.hpp"
#include "platform/log.hpp"
#include "platform/os_info.hpp"

namespace b2::app {

HeaderInfo collect_header_info(const std::string& exe_dir, const std::string& client_path) {
  HeaderInfo h;
  h.exe_dir = exe_dir;
  h.client_path = client_path;
  h.arch = b2::platform::build_architecture();
  h.pointer_bits = b2::platform::build_pointer_bits();
  h.os_name = b2::platform::os_pretty_name();
  h.kernel = b2::platform::kernel_release();
  for (auto m : b2::build::kMirrorBases) h.mirrors.emplace_back(m);
  for (const char* name : kProxyVariables) {
    // An unset variable leaves no entry, and only these upper-case names are looked up.
    if (auto v = b2::platform::env(name)) h.proxies.emplace_back(name, *v);
  }
  return h;
}

namespace {

// The length of the well-formed UTF-8 sequence at `i`, or 0 when the bytes
// there are not one (truncated, overlong, a surrogate, beyond U+10FFFF).
std::size_t utf8_sequence_length(const unsigned char* s, std::size_t n, std::size_t i) {
  unsigned char c = s[i];
  std::size_t len;
  char32_t cp;
  if (c < 0x80) {
    return 1;
  } else if ((c & 0xE0) == 0xC0) {
    len = 2;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  // Checked before the loop, so that a sequence cut off by the end of the text is not read past
  // it.
  if (i + len > n) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if ((s[i + k] & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82 and ends as
    // 0x20AC.
    cp = (cp << 6) | (s[i + k] & 0x3F);
  }
  // A value that would fit a shorter form is refused: C0 80 decodes to 0, which is below 0x80.
  if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) return 0;
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

}  // namespace

bool is_valid_utf8(const std::string& text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = utf8_sequence_length(s, text.size(), i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string utf8_or_replacement(const std::string& text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = utf8_sequence_length(s, text.size(), i);
    if (len == 0) {
      out += "\xEF\xBF\xBD";  // U+FFFD
      // Only one byte is skipped, so a valid character right after a bad lead byte is kept; a text
      // ending in E2 82 gives two replacements.
      ++i;
    } else {
      out.append(text, i, len);
      i += len;
    }
  }
  return out;
}

std::vector<std::string> header_lines(const HeaderInfo& h) {
  std::vector<std::string> out;
  out.emplace_back(kHeaderRule);
  out.push_back(fmt::format("{} Launcher v{} starting", kAppName, build::kVersion));
  // Folder names are bytes here; the log holds text.
  out.push_back(fmt::format("Exe directory : {}", utf8_or_replacement(h.exe_dir)));
  out.push_back(fmt::format("Game/log dir  : {}", utf8_or_replacement(h.client_path)));
  out.push_back(fmt::format("Build target  : {} ({}-bit)", h.arch, h.pointer_bits));
  out.push_back(fmt::format("OS            : {} {}", "Linux", h.os_name.value_or("Unknown")));
  out.push_back(fmt::format("Kernel        : {}", h.kernel.value_or("Unknown")));
  out.push_back(fmt::format("Patch mirrors : {} configured", h.mirrors.size()));
  for (std::size_t i = 0; i < h.mirrors.size(); ++i) {
    out.push_back(fmt::format("  mirror {}: {}", i + 1, h.mirrors[i]));
  }
  for (const auto& [name, value] : h.proxies) {
    // Tested before redaction, so redact_proxy receives only valid UTF-8 here.
    if (!is_valid_utf8(value)) continue;
    out.push_back(fmt::format("env {}={}", name, redact_proxy(value)));
  }
  out.emplace_back(kHeaderRule);
  return out;
}

void write_startup_header(const HeaderInfo& info) {
  for (const auto& line : header_lines(info)) b2::log::info(b2::log::kApp, "{}", line);
}

}  // namespace b2::app
