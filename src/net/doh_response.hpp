#pragma once

// The JSON body of a DNS-over-HTTPS answer and the address rules applied to it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace b2::net {

struct DohAnswer {
  std::uint16_t type = 0;  // 1: an A record
  std::string data;
};

struct DohResponse {
  std::vector<DohAnswer> answer;  // a missing "Answer" is an empty list
};

// One JSON object, optionally surrounded by whitespace. The error text is the
// failure's own one-line description.
Result<DohResponse> parse_doh_response(std::string_view body);

// Four decimal numbers 0..255 without leading zeros, joined by dots, nothing
// else.
bool is_strict_ipv4(std::string_view text);

// The "data" of every type-1 record that is a strict IPv4 address, in order
// (duplicates kept).
std::vector<std::string> ipv4_addresses(const DohResponse& response);

// DNS-over-HTTPS addresses, then the system's IPv4, then its IPv6 ones; each
// address keeps the place of its first occurrence.
std::vector<std::string> merge_addresses(const std::vector<std::string>& doh, const std::vector<std::string>& sys_v4,
                                         const std::vector<std::string>& sys_v6);

}  // namespace b2::net
