#pragma once

// Which game-relative names a mirror can publish.
//
// A published name must be usable by every client: the launcher refuses
// names that could leave the game folder, and a Windows client must be able
// to create the file under exactly that name. A name that fails here would
// make every player's update fail or land somewhere else, so the tool stops
// instead of publishing it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace b2::mirror {

// The name under which the mirror serves the compressed copy of `name`: the
// client asks for the plain file's address followed by ".zst".
std::string compressed_copy_name(std::string_view name);

// Why `name` ("/" separators, relative to the game folder) cannot be
// published; nothing when it can.
std::optional<std::string> name_problem(std::string_view name);

// Why a delete-list entry cannot be published; nothing when it can.
std::optional<std::string> delete_name_problem(std::string_view name);

// True for names the launcher treats as the player's own files: a client
// that has one keeps it, so a published copy only seeds new installs and a
// delete-list entry for one is never carried out.
bool is_player_file(std::string_view name);

// ASCII letters lowered: how a Windows folder compares names for the
// characters a game normally uses.
std::string fold_case(std::string_view name);

// The first clash among published names (sorted or not): two names that
// differ only in letter case, a file whose name is another file's compressed
// copy, or a file that is also, in another letter case, a folder.
std::optional<std::string> collision_problem(const std::vector<std::string>& names);

}  // namespace b2::mirror
