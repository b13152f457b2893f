// The DNS-over-HTTPS answer parser: whatever the body, only strict IPv4
// literals (four decimal numbers 0..255 without leading zeros) come out.

#include <string>

#include "fuzz_check.hpp"
#include "net/doh_response.hpp"

namespace {

bool strict_ipv4(std::string_view s) {
  int parts = 0;
  std::size_t i = 0;
  while (true) {
    const std::size_t start = i;
    // At most four digits are read, so the value stays below 10000 and cannot overflow, yet a
    // fourth digit is still seen and refused.
    unsigned value = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < 4) value = value * 10 + (s[i++] - '0');
    const std::size_t digits = i - start;
    if (digits == 0 || digits > 3 || value > 255 || (digits > 1 && s[start] == '0')) return false;
    // Nothing may follow the fourth number, so "1.2.3.4." fails.
    if (++parts == 4) return i == s.size();
    if (i >= s.size() || s[i] != '.') return false;
    ++i;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = b2::fuzz::as_text(data, size);
  B2_PROPERTY(b2::net::is_strict_ipv4(text) == strict_ipv4(text));
  auto parsed = b2::net::parse_doh_response(text);
  if (!parsed) return 0;
  for (const auto& address : b2::net::ipv4_addresses(*parsed)) B2_PROPERTY(strict_ipv4(address));
  return 0;
}
