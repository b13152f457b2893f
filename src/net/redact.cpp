#include "net/redact.hpp"

#include <cctype>
#include <cstdlib>

namespace b2::net {
namespace {

// Where the authority starts: after "scheme://", or at the start when the
// value names no scheme ("user:pw@host:3128" is accepted by curl too).
std::size_t authority_start(std::string_view value) {
  auto sep = value.find("://");
  if (sep == std::string_view::npos || sep == 0) return 0;
  if (std::isalpha(static_cast<unsigned char>(value[0])) == 0) return 0;
  for (std::size_t i = 1; i < sep; ++i) {
    unsigned char c = static_cast<unsigned char>(value[i]);
    if (!(std::isalnum(c) || c == '+' || c == '-' || c == '.')) return 0;
  }
  return sep + 3;
}

// The hidden part of the user information: after the first ":", or all of it.
std::string_view secret_of(std::string_view value) {
  std::size_t start = authority_start(value);
  std::size_t at = value.rfind('@');
  if (at == std::string_view::npos || at < start) return {};
  std::string_view userinfo = value.substr(start, at - start);
  std::size_t colon = userinfo.find(':');
  return colon == std::string_view::npos ? userinfo : userinfo.substr(colon + 1);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decoded(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    int hi = 0, lo = 0;
    if (s[i] == '%' && i + 2 < s.size() && (hi = hex_value(s[i + 1])) >= 0 && (lo = hex_value(s[i + 2])) >= 0) {
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
}

}  // namespace

std::string redact_proxy(std::string_view value) {
  std::size_t start = authority_start(value);
  // The last "@" of the whole value ends the user information: a password
  // with an unencoded "/" or "?" must not escape as part of a "path".
  std::size_t at = value.rfind('@');
  if (at == std::string_view::npos || at < start) return std::string(value);
  std::string_view userinfo = value.substr(start, at - start);
  std::size_t colon = userinfo.find(':');
  // Without a colon the whole user information may be a token.
  std::string shown = colon == std::string_view::npos ? "****" : std::string(userinfo.substr(0, colon)) + ":****";
  return std::string(value.substr(0, start)) + shown + std::string(value.substr(at));
}

std::string redact_proxies(std::string text, std::span<const std::string> proxies) {
  for (const std::string& p : proxies) {
    std::string_view secret = secret_of(p);
    if (secret.empty()) continue;
    replace_all(text, p, redact_proxy(p));
    for (const std::string& s : {std::string(secret), percent_decoded(secret)}) {
      replace_all(text, s + "@", "****@");
    }
  }
  return text;
}

std::vector<std::string> proxy_environment_values() {
  std::vector<std::string> out;
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') out.emplace_back(v);
  }
  return out;
}

}  // namespace b2::net
