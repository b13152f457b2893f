#pragma once

// The application context: everything the shell must know about the
// application before it can run it. Built once by `build_app_context`
// (config/) on the start-up thread, then owned by the shell and only read.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace b2::shell {

// The main binary's name, the package's authors, description and build name
// are not kept: on Linux the build names the executable and packaging/
// writes the desktop entry, so nothing in the shell would read them.
struct Identity {
  std::string product_name;  // "Brimholt2"
  std::string version;       // "1.2.1"
  std::string identifier;    // "com.brimholt2.launcher"
};

struct SemVer {
  int major = 0;
  int minor = 0;
  int patch = 0;
};

struct PackageInfo {
  std::string name;  // names the shell's default log file
  SemVer version;
  std::string version_text;  // what the application-version query answers
};

struct WindowConfig {
  std::string label;
  bool create = true;
  std::string url;  // a path on the application's own scheme, "index.html"
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  int max_width = 0;
  int max_height = 0;
  bool center = true;
  bool resizable = false;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool visible = true;
  bool focus = true;
  bool focusable = true;
  bool transparent = false;
  bool decorations = true;
  // No `shadow`: the window manager draws a decorated window's shadow, and
  // GTK has no switch for it.
  bool skip_taskbar = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  // No `content_protected`: X11 has no way to keep a window out of screen
  // captures.
  bool zoom_hotkeys = false;
  bool drag_drop = true;
  bool incognito = false;  // any window's: the shared web context keeps nothing
  // No `use_https_scheme`: the pages come from the program's own scheme,
  // never from an http(s) host name that a choice could change.
  // Shown where the page is transparent when the desktop cannot blend
  // (no compositor): the page's own stage colour, opaque.
  std::uint32_t fallback_rgb = 0x0a1514;
};

// 32 x 32, RGBA, rows top to bottom.
struct Icon {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;  // "{{target}}" and "{{arch}}" still in place
  std::string pubkey;                  // Base64 of a minisign public-key file
  std::string target;                  // fills "{{target}}": "linux" for this build
  std::string arch;                    // fills "{{arch}}": "x86_64" for this build
};

// One grant of a page operation: which pages, in which window.
struct Grant {
  std::string_view window;     // exact label, no wildcard
  bool own_pages_only = true;  // pages served from the embedded table only
};

// A granted operation, "facility|operation" (for example "window|minimize").
struct PagePermission {
  std::string_view operation;
  std::span<const Grant> grants;
};

// One page file: a Brotli stream inside the table's blob.
struct AssetEntry {
  std::string_view path;  // begins with "/"
  std::size_t offset = 0;
  std::size_t size = 0;           // compressed bytes
  std::size_t original_size = 0;  // bytes once decompressed
};

struct AssetTable {
  const unsigned char* blob = nullptr;
  std::span<const AssetEntry> entries;
};

struct AppContext {
  Identity identity;
  PackageInfo package;
  std::vector<WindowConfig> windows;
  Icon default_icon;
  std::span<const PagePermission> permissions;
  UpdaterConfig updater;
  AssetTable assets;
  // The facilities whose script interfaces are published on the page's
  // global object, in this order.
  std::vector<std::string> script_facilities;
};

}  // namespace b2::shell
