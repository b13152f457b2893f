#pragma once

// What the engine may do with a name that a mirror sent: whether it stays
// inside the game folder, and whether it is one of the player's own files.
// Both tests work on the name's bytes alone and never touch the disk.

#include <array>
#include <string>
#include <string_view>

namespace b2::patcher {

// Files of the player's own, relative to the game folder, lower case, "/"
// between folders. A file of the same name in a subfolder is not one.
inline constexpr std::array<std::string_view, 15> PRESERVED_FILES = {
    "settings.json", "settings.json.tmp", "settings.json.corrupt", "tarvok2.cfg",         "interface.cfg",
    "user.cfg",      "channel.inf",       "patcher_settings",      "pickup_settings.cfg", "display_settings.cfg",
    "chatmedia.cfg", "tvvolume.cfg",      "bgm/lastplay.inf",      "log/locale.cfg",      "engine.cfg",
};

// Top-level folders of the player's own; each protects everything below it.
inline constexpr std::array<std::string_view, 8> PROTECTED_DIRS = {
    "log", "logs", "userdata", "screenshot", "gpucache", "whisper", "chatmedia", "mark",
};

// The game's whisper files: "whisper_groups_*.cfg" and "whisper_history_*".
inline constexpr std::string_view kWhisperGroupsPrefix = "whisper_groups_";
inline constexpr std::string_view kWhisperGroupsSuffix = ".cfg";
inline constexpr std::string_view kWhisperHistoryPrefix = "whisper_history_";

// False for a name that could leave the game folder or name another place:
// one containing "..", a ":" or a NUL byte, or beginning with "/" or "\".
// The empty name is safe.
bool is_safe_relative_path(std::string_view name);

// True for a name of the player's own files, judged after normalisation.
bool is_protected_path(std::string_view name);

// The form the protection rules compare: "\" becomes "/", A-Z become a-z,
// empty and "." segments are dropped wherever they stand, and ".." takes
// back the segment before it, so the text names the file that opening the
// name would reach ("./\User.cfg" and "bgm//./lastplay.inf" read as
// "user.cfg" and "bgm/lastplay.inf").
std::string normalize_for_protection(std::string_view name);

}  // namespace b2::patcher
