#pragma once

// The small part of HTTP/1.1 the mirror server speaks: request heads,
// percent-decoded paths and single byte ranges.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace b2::test::wire {

struct RequestHead {
  std::string method;
  std::string target;                          // as sent
  std::string path;                            // decoded, without the query
  std::string version;                         // "HTTP/1.1"
  std::map<std::string, std::string> headers;  // names lower case, values trimmed
};

// Parses everything up to (not including) the blank line. nullopt on a head
// that is not HTTP/1.x or has a path that does not decode.
std::optional<RequestHead> parse_head(std::string_view head);

// "%41" -> "A"; nullopt on a malformed escape or a decoded NUL.
std::optional<std::string> percent_decode(std::string_view text);

// What a Range header asks of a body of `size` bytes.
struct RangeAsk {
  enum class Kind { none, satisfiable, unsatisfiable } kind = Kind::none;
  std::uint64_t first = 0;  // inclusive
  std::uint64_t last = 0;   // inclusive
};

// Only one "bytes=" range is honoured (N-, N-M, -S); several ranges or another
// unit are treated as no Range at all, which a server may do.
RangeAsk parse_range(std::string_view value, std::uint64_t size);

std::string_view reason_phrase(int status);

}  // namespace b2::test::wire
