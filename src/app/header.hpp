#pragma once

// The start-up header: the lines that open every run's log.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "net/redact.hpp"

namespace b2::app {

inline constexpr const char* kAppName = "Brimholt2";
inline constexpr const char* kHeaderRule = "============================================================";
inline constexpr const char* kProxyVariables[] = {"HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY"};

struct HeaderInfo {
  std::string exe_dir;
  std::string client_path;
  std::string arch;  // "x86_64"
  int pointer_bits = 0;
  std::optional<std::string> os_name;  // PRETTY_NAME of os-release
  std::optional<std::string> kernel;   // uname -r
  std::vector<std::string> mirrors;
  // Proxy variables that are set, in the order of kProxyVariables.
  std::vector<std::pair<std::string, std::string>> proxies;
};

// The system's values for the folders given.
HeaderInfo collect_header_info(const std::string& exe_dir, const std::string& client_path);

// The header's lines, rule to rule. Folder bytes that are not UTF-8 show as
// U+FFFD. Proxy values are shown with their password hidden, and only when
// they are valid UTF-8.
std::vector<std::string> header_lines(const HeaderInfo& info);

// The value of a proxy variable as it may be logged: the one rule that the
// HTTP client applies to its own texts as well.
using net::redact_proxy;

bool is_valid_utf8(const std::string& text);

// `text` with every byte that does not belong to well-formed UTF-8 written
// as U+FFFD.
std::string utf8_or_replacement(const std::string& text);

// Writes header_lines() as information records of target "app_lib".
void write_startup_header(const HeaderInfo& info);

}  // namespace b2::app
