// The single-instance hand-over decoder: any message decodes, and what it
// decodes to survives another encoding unchanged.

#include "fuzz_check.hpp"
#include "shell/single_instance.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto first = b2::shell::decode_hand_over(b2::fuzz::as_text(data, size));
  B2_PROPERTY(first.cwd.find('|') == std::string::npos);
  for (const auto& a : first.args) B2_PROPERTY(a.find('|') == std::string::npos);
  const auto again = b2::shell::decode_hand_over(b2::shell::encode_hand_over(first));
  B2_PROPERTY(again.cwd == first.cwd);
  B2_PROPERTY(again.args == first.args);
  return 0;
}
