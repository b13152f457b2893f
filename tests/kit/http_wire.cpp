/*
 * Turns the text of a request head into a RequestHead and a Range value into byte positions,
 * working on strings alone, without sockets or shared state. parse_head splits the request line,
 * decodes the path through percent_decode and folds the header lines into a map. parse_range
 * weighs a value against a body size; its first and last carry meaning only when the kind is
 * satisfiable.
 */
#include "http_wire.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace b2::test::wire {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::string lower(std::string_view s) {
  std::string out(s);
  // The parameter is an unsigned char because std::tolower is undefined for negative values other
  // than EOF.
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Takes a string only if all of it is decimal digits that fit 64 bits: a sign, a blank, trailing
// text or an overflow gives nullopt.
std::optional<std::uint64_t> to_u64(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // Both digits must exist: in "a%0" the escape starts at 1 and the size is 3, so 1 + 2
      // reaches the end.
      if (i + 2 >= text.size()) return std::nullopt;
      int hi = hex_digit(text[i + 1]);
      int lo = hex_digit(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    // Tested after decoding, so a raw NUL is refused as well as an escaped one.
    if (c == '\0') return std::nullopt;
    out.push_back(c);
  }
  return out;
}

std::optional<RequestHead> parse_head(std::string_view head) {
  RequestHead req;
  auto eol = head.find("\r\n");
  std::string_view line = head.substr(0, eol);
  auto sp1 = line.find(' ');
  if (sp1 == std::string_view::npos) return std::nullopt;
  auto sp2 = line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos) return std::nullopt;
  req.method = std::string(line.substr(0, sp1));
  req.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  req.version = std::string(trim(line.substr(sp2 + 1)));
  if (req.version != "HTTP/1.1" && req.version != "HTTP/1.0") return std::nullopt;
  if (req.target.empty() || req.target.front() != '/') return std::nullopt;
  std::string_view raw_path = req.target;
  // The query is cut off before decoding, so an escaped "%3F" stays part of the path. Without a
  // '?' the whole target is kept.
  raw_path = raw_path.substr(0, raw_path.find('?'));
  auto decoded = percent_decode(raw_path);
  if (!decoded) return std::nullopt;
  req.path = std::move(*decoded);

  // Here eol is the line break in front of the next header; npos means the last line has been
  // handled.
  while (eol != std::string_view::npos) {
    std::size_t start = eol + 2;
    eol = head.find("\r\n", start);
    std::string_view h = head.substr(start, eol == std::string_view::npos ? std::string_view::npos : eol - start);
    if (h.empty()) continue;
    auto colon = h.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string name = lower(trim(h.substr(0, colon)));
    std::string value(trim(h.substr(colon + 1)));
    auto [it, fresh] = req.headers.emplace(name, value);
    // A repeated header is joined in order of arrival: "a" and then "b" become "a, b".
    if (!fresh) it->second += ", " + value;
  }
  return req;
}

RangeAsk parse_range(std::string_view value, std::uint64_t size) {
  RangeAsk ask;
  value = trim(value);
  // Returning the untouched ask means kind none, so the caller serves the whole body.
  if (!value.starts_with("bytes=")) return ask;
  value.remove_prefix(6);
  if (value.find(',') != std::string_view::npos) return ask;
  auto dash = value.find('-');
  if (dash == std::string_view::npos) return ask;
  auto first_text = trim(value.substr(0, dash));
  auto last_text = trim(value.substr(dash + 1));
  if (first_text.empty()) {
    auto suffix = to_u64(last_text);
    if (!suffix) return ask;
    if (*suffix == 0 || size == 0) {
      ask.kind = RangeAsk::Kind::unsatisfiable;
      return ask;
    }
    ask.kind = RangeAsk::Kind::satisfiable;
    // A suffix counts from the end: -4 of 10 bytes starts at 6, and -40 is longer than the body,
    // so it starts at 0.
    ask.first = *suffix >= size ? 0 : size - *suffix;
    ask.last = size - 1;
    return ask;
  }
  auto first = to_u64(first_text);
  if (!first) return ask;
  // An empty body is kept from wrapping size - 1 around; the check of first against size then
  // rejects every start.
  std::uint64_t last = size == 0 ? 0 : size - 1;
  if (!last_text.empty()) {
    auto l = to_u64(last_text);
    if (!l || *l < *first) return ask;  // syntactically invalid: ignore the header
    // An end past the body is cut to its last byte: 4-60 of 10 bytes becomes 4-9.
    last = std::min(*l, last);
  }
  if (*first >= size) {
    ask.kind = RangeAsk::Kind::unsatisfiable;
    return ask;
  }
  ask.kind = RangeAsk::Kind::satisfiable;
  ask.first = *first;
  ask.last = last;
  return ask;
}

std::string_view reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 416: return "Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Status";
  }
}

}  // namespace b2::test::wire
