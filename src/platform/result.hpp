#pragma once

#include <expected>
#include <string>

namespace b2 {

// The one error style of the program: a value, or a human-readable text that
// travels unchanged to whoever shows it.
template <class T>
using Result = std::expected<T, std::string>;

using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected<std::string>(std::move(text)); }

}  // namespace b2
