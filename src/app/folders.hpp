#pragma once

// The launcher's three folders, decided once per process at start-up.

#include <functional>
#include <optional>
#include <string>

namespace b2::app {

struct Folders {
  std::string exe_dir;      // holds the running executable, or "."
  std::string data_dir;     // holds "patcher.log" and the game client folder
  std::string client_path;  // data_dir joined with "app"
};

// Appends `name` as a child of `folder`: "/" between them unless the folder
// is empty or already ends in one; an empty folder yields the name alone.
std::string join_folder(const std::string& folder, const std::string& name);

// What deciding the folders asks of the system; tests give their own.
struct FolderProbes {
  std::function<std::string()> executable_folder;
  std::function<bool(const std::string&)> probe_writable;
  // The per-user local data folder, nothing when the system names none.
  std::function<std::optional<std::string>()> local_data_folder;
};
FolderProbes system_folder_probes();

// The executable folder is the data folder when it passes the write probe;
// otherwise "Brimholt2" below the local data folder (below the executable
// folder when there is none). Creates nothing.
Folders decide_folders(const FolderProbes& probes);

// Creates the game client folder with every missing parent. A failure is
// ignored: it shows later, in whatever uses the folder.
void create_client_folder(const Folders& folders);

}  // namespace b2::app
