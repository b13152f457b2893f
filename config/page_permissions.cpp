/*
 * Holds the fixed list of operations that the page may call and exposes it as PAGE_PERMISSIONS,
 * which build_app_context puts into the application's context. The table is built at compile time
 * from small helpers that pair an operation's name with its grants, and a size check guards it
 * against accidental additions or losses. Nothing here changes at run time, so allowing or
 * withdrawing an operation means editing the table and its expected size.
 */
#include <array>

#include "config/app_config.hpp"

namespace b2::config {

namespace {

using shell::Grant;
using shell::PagePermission;

// Every grant is for the window "main" and the application's own pages.
constexpr Grant kMain[] = {{"main", true}};
// The event operations and the process restart are granted by two of the
// chosen sets at once; either copy allows the call.
constexpr Grant kMainTwice[] = {{"main", true}, {"main", true}};

// Makes an entry with the single grant. The name is a view, not a copy, so op must be a string
// that lives as long as the table, as the literals below do.
constexpr PagePermission P(std::string_view op) { return {op, kMain}; }
// Makes an entry carrying the doubled grant; the four event operations and process|restart use it.
constexpr PagePermission P2(std::string_view op) { return {op, kMainTwice}; }

// The array's length is deduced from the entries, so no size needs changing here when one is
// added. Names are written as group, bar, operation, and the number in each group's heading should
// be kept in step with its entries.
constexpr std::array kGranted = {
    // application information (7)
    P("app|bundle_type"),
    P("app|identifier"),
    P("app|name"),
    P("app|version"),
    P("app|shell_version"),
    P("app|register_listener"),
    P("app|remove_listener"),
    // dialogs (3)
    P("dialog|message"),
    P("dialog|open"),
    P("dialog|save"),
    // events (4)
    P2("event|emit"),
    P2("event|emit_to"),
    P2("event|listen"),
    P2("event|unlisten"),
    // images (5)
    P("image|from_bytes"),
    P("image|from_path"),
    P("image|new"),
    P("image|rgba"),
    P("image|size"),
    // logging (1)
    P("log|log"),
    // menus (22)
    P("menu|new"),
    P("menu|append"),
    P("menu|prepend"),
    P("menu|insert"),
    P("menu|remove"),
    P("menu|remove_at"),
    P("menu|items"),
    P("menu|get"),
    P("menu|popup"),
    P("menu|create_default"),
    P("menu|set_as_app_menu"),
    P("menu|set_as_window_menu"),
    P("menu|set_as_help_menu"),
    P("menu|set_as_windows_menu"),
    P("menu|text"),
    P("menu|set_text"),
    P("menu|is_enabled"),
    P("menu|set_enabled"),
    P("menu|set_accelerator"),
    P("menu|is_checked"),
    P("menu|set_checked"),
    P("menu|set_icon"),
    // notifications (16)
    P("notification|is_permission_granted"),
    P("notification|check_permissions"),
    P("notification|permission_state"),
    P("notification|request_permission"),
    P("notification|notify"),
    P("notification|show"),
    P("notification|create_channel"),
    P("notification|delete_channel"),
    P("notification|list_channels"),
    P("notification|register_action_types"),
    P("notification|get_pending"),
    P("notification|get_active"),
    P("notification|cancel"),
    P("notification|remove_active"),
    P("notification|batch"),
    P("notification|register_listener"),
    // paths (8)
    P("path|basename"),
    P("path|dirname"),
    P("path|extname"),
    P("path|is_absolute"),
    P("path|join"),
    P("path|normalize"),
    P("path|resolve"),
    P("path|resolve_directory"),
    // process (2)
    P("process|exit"),
    P2("process|restart"),
    // resources (1)
    P("resources|close"),
    // the shell facility: opening a link, nothing that runs other programs (1)
    P("shell|open"),
    // tray (11)
    P("tray|new"),
    P("tray|get_by_id"),
    P("tray|remove_by_id"),
    P("tray|set_icon"),
    P("tray|set_icon_as_template"),
    P("tray|set_menu"),
    P("tray|set_show_menu_on_left_click"),
    P("tray|set_temp_dir_path"),
    P("tray|set_title"),
    P("tray|set_tooltip"),
    P("tray|set_visible"),
    // self-updater (4)
    P("updater|check"),
    P("updater|download"),
    P("updater|install"),
    P("updater|download_and_install"),
    // web views (4)
    P("webview|get_all_webviews"),
    P("webview|webview_position"),
    P("webview|webview_size"),
    P("webview|internal_toggle_devtools"),
    // windows (31): read-only queries, the listing, and five changes
    P("window|current_monitor"),
    P("window|primary_monitor"),
    P("window|available_monitors"),
    P("window|monitor_from_point"),
    P("window|inner_position"),
    P("window|outer_position"),
    P("window|inner_size"),
    P("window|outer_size"),
    P("window|scale_factor"),
    P("window|cursor_position"),
    P("window|title"),
    P("window|theme"),
    P("window|is_always_on_top"),
    P("window|is_closable"),
    P("window|is_decorated"),
    P("window|is_enabled"),
    P("window|is_focused"),
    P("window|is_fullscreen"),
    P("window|is_maximizable"),
    P("window|is_maximized"),
    P("window|is_minimizable"),
    P("window|is_minimized"),
    P("window|is_resizable"),
    P("window|is_visible"),
    P("window|get_all_windows"),
    P("window|close"),
    P("window|minimize"),
    P("window|set_focus"),
    P("window|show"),
    P("window|start_dragging"),
    P("window|internal_toggle_maximize"),
};
// Counts entries, not grants: a P2 line counts once, like a P line. The group headings add up to
// the same 120. Adding or removing an operation stops the build until this number is changed too,
// but a misspelt name passes.
static_assert(kGranted.size() == 120);

}  // namespace

// A view of the table above, not a copy; both last for the whole program. The declaration in
// app_config.hpp is what makes this constant visible to other sources, since a const at namespace
// scope would otherwise be local to this one.
const std::span<const shell::PagePermission> PAGE_PERMISSIONS{kGranted};

}  // namespace b2::config
