#pragma once

// The game and display queries of the page.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "b2/build_config.hpp"
#include "platform/ascii.hpp"
#include "platform/display_modes.hpp"
#include "platform/process.hpp"

namespace b2::launcher {

// True when an entry named "Brimholt2.exe" of any kind exists in the folder
// (links followed).
bool is_game_installed(const std::filesystem::path& client_path);

using platform::ascii_iequal;

// Whether one of `processes` is the game client of `client_path`: by its
// executable path when known, by its name otherwise.
bool is_game_running_in(const std::filesystem::path& client_path, const std::vector<platform::ProcessInfo>& processes);
// The same against a fresh snapshot of the process list.
bool is_game_running(const std::filesystem::path& client_path);

// Modes of at least 800x600, one entry per size, ascending, "{}x{}".
std::vector<std::string> available_resolutions(const std::vector<platform::DisplayMode>& modes);

inline constexpr std::string_view kAppVersion = build::kVersion;

}  // namespace b2::launcher
