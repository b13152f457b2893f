/*
 * Assembles the constant context that the shell is built from: identity, version, one window,
 * icon, page permissions and updater settings. Version, mirror bases and updater key come from the
 * build configuration, the icon and permissions from their own sources, and the page files from
 * the caller.
 */
#include "config/app_config.hpp"

#include <string>

#include "b2/build_config.hpp"

namespace b2::config {

namespace {

shell::WindowConfig main_window() {
  shell::WindowConfig w;
  w.label = "main";
  w.create = true;
  w.url = "index.html";
  w.title = "Brimholt2";
  // Equal minimum, maximum and initial sizes pin the window at 1280 x 720, so a change of size
  // must touch all three values together.
  w.width = w.min_width = w.max_width = 1280;
  w.height = w.min_height = w.max_height = 720;
  w.center = true;
  w.resizable = false;
  w.maximizable = w.minimizable = w.closable = true;
  w.fullscreen = w.maximized = false;
  w.visible = w.focus = w.focusable = true;
  w.transparent = true;
  w.decorations = false;
  w.skip_taskbar = false;
  w.always_on_top = w.always_on_bottom = w.visible_on_all_workspaces = false;
  w.zoom_hotkeys = false;
  w.drag_drop = true;
  w.incognito = false;
  w.fallback_rgb = 0x0a1514;  // the stage's background colour
  return w;
}

// The running build's operating system and processor in the self-updater's
// endpoint template.
constexpr std::string_view kUpdaterTarget = "linux";
constexpr std::string_view kUpdaterArch = "x86_64";

}  // namespace

shell::AppContext build_app_context(const shell::AssetTable& assets) {
  shell::AppContext ctx;
  ctx.identity = {"Brimholt2", std::string(build::kVersion), "com.brimholt2.launcher"};
  ctx.package.name = "Brimholt2";
  ctx.package.version = {build::kVersionMajor, build::kVersionMinor, build::kVersionPatch};
  ctx.package.version_text = std::string(build::kVersion);
  ctx.windows.push_back(main_window());
  ctx.default_icon = default_window_icon();
  ctx.permissions = PAGE_PERMISSIONS;
  // Adds one endpoint per mirror, in the order of the list. No separator is inserted, so each base
  // must end in a slash. The braces stay in the string as placeholders; with the target and arch
  // set below, the file name becomes linux-x86_64.json.
  for (std::string_view base : build::kMirrorBases) {
    ctx.updater.endpoints.push_back(std::string(base) + "update/{{target}}-{{arch}}.json");
  }
  ctx.updater.pubkey = std::string(build::kUpdaterPubkey);
  ctx.updater.target = std::string(kUpdaterTarget);
  ctx.updater.arch = std::string(kUpdaterArch);
  ctx.assets = assets;
  ctx.script_facilities = {"dialog", "log", "notification", "process", "shell", "updater"};
  return ctx;
}

}  // namespace b2::config
