/*
 * Decides where the launcher keeps its data and the game client. The probes supply the facts about
 * the system, so decide_folders itself only chooses, and create_client_folder then makes the
 * chosen folder.
 */
#include "app/folders.hpp"

#include <filesystem>
#include <system_error>

#include "platform/app_folders.hpp"

namespace b2::app {

std::string join_folder(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  // Built by appending: GCC 12 warns falsely (-Wrestrict) on "a + b + c".
  std::string out;
  out.reserve(folder.size() + 1 + name.size());
  out.append(folder);
  // Avoids a doubled slash: "/data/" and "app" give "/data/app", as does "/data".
  if (folder.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

FolderProbes system_folder_probes() {
  return FolderProbes{
      .executable_folder = [] { return b2::platform::executable_folder(); },
      .probe_writable = [](const std::string& f) { return b2::platform::probe_writable(f); },
      .local_data_folder = [] { return b2::platform::user_data_folder(); },
  };
}

Folders decide_folders(const FolderProbes& probes) {
  Folders f;
  f.exe_dir = probes.executable_folder();
  if (f.exe_dir.empty()) f.exe_dir.push_back('.');
  if (probes.probe_writable(f.exe_dir)) {
    f.data_dir = f.exe_dir;
  } else {
    // Without a user data folder the program's own folder is the base, even though it failed the
    // write probe.
    std::string base = probes.local_data_folder().value_or(f.exe_dir);
    f.data_dir = join_folder(base, "Brimholt2");
  }
  f.client_path = join_folder(f.data_dir, "app");
  return f;
}

void create_client_folder(const Folders& folders) {
  std::error_code ec;
  // The error code overload keeps a failure from throwing; the result is not reported.
  std::filesystem::create_directories(folders.client_path, ec);
}

}  // namespace b2::app
