#pragma once

// Starting the game client and its configuration tool from the game client
// folder, with the diagnosis of a client that ends at once.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace b2::launcher {

inline constexpr std::string_view kGameExe = "Brimholt2.exe";
inline constexpr std::string_view kConfigExe = "config.exe";

// How long the first client is watched, and the pause before a second one.
struct LaunchWaits {
  std::chrono::milliseconds watch{1500};
  std::chrono::milliseconds second_start{500};
};

// The Romanian hint for a well-known exit code, or empty.
std::string_view exit_code_hint(std::uint32_t code);

// The answer to the page for a client that ended within the watch time.
std::string early_exit_text(std::uint32_t code);

// Starts "Brimholt2.exe" (twice with multi_client) in `client_path`; the
// caller holds the folder's lock across the whole call, waits included.
Result<std::string> launch_game(const std::filesystem::path& client_path, bool multi_client,
                                const LaunchWaits& waits = {});

// Starts "config.exe" in `client_path`; logs nothing.
Result<std::string> launch_config(const std::filesystem::path& client_path);

}  // namespace b2::launcher
