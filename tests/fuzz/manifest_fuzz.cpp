// The manifest decoder: never crashes, accepts only what nlohmann's strict
// parser accepts, and gives back exactly its names, sizes and hashes.

#include <nlohmann/json.hpp>

#include "fuzz_check.hpp"
#include "patcher/manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = b2::fuzz::as_text(data, size);
  auto decoded = b2::patcher::decode_manifest(text);
  if (!decoded) {
    B2_PROPERTY(!decoded.error().empty());
    return 0;
  }
  const auto strict = nlohmann::json::parse(text, nullptr, false);
  B2_PROPERTY(!strict.is_discarded());
  B2_PROPERTY(strict.is_array());
  B2_PROPERTY(strict.size() == decoded->size());
  for (std::size_t i = 0; i < strict.size(); ++i) {
    const auto& e = strict[i];
    const auto& got = (*decoded)[i];
    // An entry is an object with the three keys or an array of the three
    // values in that order.
    B2_PROPERTY(e.is_object() || (e.is_array() && e.size() == 3));
    const auto& name = e.is_object() ? e.value("fileName", nlohmann::json()) : e[0];
    const auto& length = e.is_object() ? e.value("size", nlohmann::json()) : e[1];
    const auto& hash = e.is_object() ? e.value("hash", nlohmann::json()) : e[2];
    B2_PROPERTY(name.is_string() && name.get<std::string>() == got.file_name);
    B2_PROPERTY(length.is_number_unsigned() && length.get<std::uint64_t>() == got.size);
    B2_PROPERTY(hash.is_number_unsigned() && hash.get<std::uint64_t>() == got.hash);
  }
  return 0;
}
