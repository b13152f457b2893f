/*
 * Parses semantic versions and puts them in order. parse_version cuts the build text off first,
 * then the pre-release, and reads what is left as three numbers. compare relies on what the parser
 * let through: identifiers are not empty, and numeric ones have no leading zeros.
 */
#include "shell/updater_semver.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

namespace b2::shell::updater {
namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_chars(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// "0" passes, "01" does not, and a number too large for 64 bits fails in from_chars.
Result<std::uint64_t> number(std::string_view s) {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return fail("");
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || p != s.data() + s.size()) return fail("");
  return v;
}

// Empty parts are kept, so "1..2" gives "1", "" and "2" and the callers can reject the gap.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    auto at = s.find(sep);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s = s.substr(at + 1);
  }
}

}  // namespace

Result<Version> parse_version(std::string_view text) {
  const auto bad = [&] { return fail(fmt::format("\"{}\" is not a semantic version", text)); };
  Version v;
  std::string_view rest = text;
  // The '+' goes first because build text may contain dashes: "1.0.0+a-b" has no pre-release.
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    v.build = std::string(rest.substr(plus + 1));
    for (auto part : split(v.build, '.')) {
      if (!identifier_chars(part)) return bad();
    }
    rest = rest.substr(0, plus);
  }
  // Only the first dash separates: "1.0.0-x-y" has the single identifier "x-y".
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    for (auto part : split(rest.substr(dash + 1), '.')) {
      // Leading zeros are refused only in purely numeric identifiers: "01" fails, "0a" passes.
      if (!identifier_chars(part) || (all_digits(part) && part.size() > 1 && part[0] == '0')) return bad();
      v.pre.emplace_back(part);
    }
    rest = rest.substr(0, dash);
  }
  auto core = split(rest, '.');
  if (core.size() != 3) return bad();
  auto a = number(core[0]), b = number(core[1]), c = number(core[2]);
  if (!a || !b || !c) return bad();
  v.major = *a;
  v.minor = *b;
  v.patch = *c;
  return v;
}

std::strong_ordering compare(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  if (a.pre.empty() || b.pre.empty()) {
    // A release is above its own pre-releases.
    if (a.pre.empty() && b.pre.empty()) return std::strong_ordering::equal;
    return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  // The first differing identifier decides. For "rc.2" and "rc.10", "rc" ties and "2" is shorter
  // than "10", so rc.2 is lower. Comparing the digits as text lets numbers of any length work
  // without overflow.
  for (std::size_t i = 0; i < std::min(a.pre.size(), b.pre.size()); ++i) {
    const auto& x = a.pre[i];
    const auto& y = b.pre[i];
    const bool xn = all_digits(x), yn = all_digits(y);
    if (xn && yn) {
      // No leading zeros: the longer number is the larger one.
      if (auto c = x.size() <=> y.size(); c != 0) return c;
      if (auto c = x <=> y; c != 0) return c;
    } else if (xn != yn) {
      return xn ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = x <=> y; c != 0) {
      return c;
    }
  }
  // All shared identifiers tie, so "rc" is below "rc.1".
  return a.pre.size() <=> b.pre.size();
}

}  // namespace b2::shell::updater
