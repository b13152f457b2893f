/*
 * Shows one tray icon through either of two backends and turns what the user does with it into
 * TrayEvents. create_tray_icon first tries start_status_notifier, which exports an object on the
 * session bus, and falls back to start_status_icon when there is no bus, no registered host or no
 * free object path. Host calls arrive in on_item_call and GTK button signals in on_status_button;
 * both end in emit, which runs the spec's on_event. Both backends keep the TrayIcon's address as
 * their user data, so it must not move or be freed.
 */
#include "shell/tray.hpp"

#include <unistd.h>

#include <cstring>
#include <vector>

#include <fmt/format.h>
#include <gio/gio.h>
#include <gtk/gtk.h>

namespace b2::shell {

// After creation either `bus` or `status_icon` is set, never both, and `backend` names the one in
// use.
struct TrayIcon {
  TraySpec spec;
  std::string backend;
  GDBusConnection* bus = nullptr;        // status notifier only
  std::string bus_name;                  // status notifier only
  GtkStatusIcon* status_icon = nullptr;  // status icon only
};

namespace {

// The path hosts expect when an item registers by bus name alone, as start_status_notifier does.
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

// What the host may read and call. GDBus checks calls against these signatures, so a change here
// needs the matching change in on_item_property or on_item_call.
constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  </interface>
</node>)xml";

// Overwrites any id the caller put in the event with the icon's own; without an on_event the event
// is dropped.
void emit(TrayIcon& t, TrayEvent e) {
  e.id = t.spec.id;
  if (t.spec.on_event) t.spec.on_event(e);
}

void emit_click(TrayIcon& t, TrayButton b, int x, int y) {
  // A host's activation is a whole click: press, then release.
  emit(t, TrayEvent{TrayEvent::Kind::click, b, TrayButtonState::down, {}, x, y});
  emit(t, TrayEvent{TrayEvent::Kind::click, b, TrayButtonState::up, {}, x, y});
}

// The icon in the item's pixmap form: ARGB32, big-endian, rows top down.
GVariant* icon_pixmaps(const Icon& icon) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
  // Too few bytes for the stated size, or a size of zero, gives an empty list instead of a read
  // past the pixels. The factors are widened first so that the product is not computed in int.
  if (icon.width > 0 && icon.height > 0 &&
      icon.rgba.size() >= static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height) * 4) {
    std::vector<std::uint8_t> argb(icon.rgba.size());
    // Moves alpha to the front: the bytes 10 20 30 ff (red, green, blue, alpha) become ff 10 20
    // 30. Written byte by byte, the order is big-endian on any machine.
    for (std::size_t i = 0; i + 3 < icon.rgba.size(); i += 4) {
      argb[i] = icon.rgba[i + 3];
      argb[i + 1] = icon.rgba[i];
      argb[i + 2] = icon.rgba[i + 1];
      argb[i + 3] = icon.rgba[i + 2];
    }
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    // The @ hands over the finished byte array, which holds its own copy of the pixels, so `argb`
    // may go out of scope.
    g_variant_builder_add(&list, "(ii@ay)", icon.width, icon.height, bytes);
  }
  return g_variant_builder_end(&list);
}

void on_item_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
                  GDBusMethodInvocation* invocation, gpointer user) {
  auto& t = *static_cast<TrayIcon*>(user);
  int x = 0;
  int y = 0;
  // Scroll carries an integer and a string, so unpacking it as "(ii)" would be a type error. It is
  // answered like the others but raises no event.
  if (std::strcmp(method, "Scroll") != 0) g_variant_get(params, "(ii)", &x, &y);
  // The reply is given before the event, so a slow on_event does not hold up the host's call.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (std::strcmp(method, "Activate") == 0) {
    emit_click(t, TrayButton::left, x, y);
  } else if (std::strcmp(method, "SecondaryActivate") == 0) {
    emit_click(t, TrayButton::middle, x, y);
  } else if (std::strcmp(method, "ContextMenu") == 0) {
    emit_click(t, TrayButton::right, x, y);
  }
}

// Each value must have the type declared in kItemXml. The id and the tooltip must be valid UTF-8,
// as GVariant strings require.
GVariant* on_item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                           gpointer user) {
  auto& t = *static_cast<TrayIcon*>(user);
  std::string_view n(name);
  if (n == "Category") return g_variant_new_string("ApplicationStatus");
  if (n == "Id") return g_variant_new_string(t.spec.id.c_str());
  if (n == "Title") return g_variant_new_string(t.spec.tooltip.c_str());
  if (n == "Status") return g_variant_new_string("Active");
  if (n == "WindowId") return g_variant_new_int32(0);
  // Without an icon name the host has to draw IconPixmap.
  if (n == "IconName" || n == "OverlayIconName" || n == "AttentionIconName") return g_variant_new_string("");
  if (n == "IconPixmap") return icon_pixmaps(t.spec.icon);
  if (n == "ToolTip") {
    return g_variant_new("(s@a(iiay)ss)", "", g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                         t.spec.tooltip.c_str(), "");
  }
  // False tells the host that a left click should call Activate rather than just open a menu.
  if (n == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (n == "Menu") return g_variant_new_object_path("/NO_DBUSMENU");
  return nullptr;
}

// Asks the watcher whether something is there to draw items; a watcher without a host would leave
// the icon invisible. No answer within 1000 ms, an error or a value that is not a boolean counts
// as no. The call blocks the main thread meanwhile, and NO_AUTO_START keeps it from launching a
// watcher.
bool host_registered(GDBusConnection* bus) {
  GError* err = nullptr;
  GVariant* r =
      g_dbus_connection_call_sync(bus, kWatcher, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
                                  g_variant_new("(ss)", kWatcher, "IsStatusNotifierHostRegistered"),
                                  G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, &err);
  if (r == nullptr) {
    g_clear_error(&err);
    return false;
  }
  GVariant* v = nullptr;
  g_variant_get(r, "(v)", &v);
  bool yes = g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(v);
  g_variant_unref(v);
  g_variant_unref(r);
  return yes;
}

// On false `t` is unchanged and the bus reference is given back, so the caller can start the other
// backend on the same TrayIcon.
bool start_status_notifier(TrayIcon& t) {
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (bus == nullptr) {
    g_clear_error(&err);
    return false;
  }
  if (!host_registered(bus)) {
    g_object_unref(bus);
    return false;
  }
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
  static const GDBusInterfaceVTable vtable = {on_item_call, on_item_property, nullptr, {}};
  // The object is exported before the name is requested and the watcher told, so a host that
  // reacts at once finds it. The path is fixed, so a second icon on this connection gets 0 here
  // and becomes a status icon.
  guint id = g_dbus_connection_register_object(bus, kItemPath, node->interfaces[0], &vtable, &t, nullptr, &err);
  if (id == 0) {
    g_clear_error(&err);
    g_object_unref(bus);
    return false;
  }
  t.bus = bus;
  // Process 4242 gets "org.kde.StatusNotifierItem-4242-1".
  t.bus_name = fmt::format("org.kde.StatusNotifierItem-{}-1", ::getpid());
  g_bus_own_name_on_connection(bus, t.bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr, nullptr,
                               nullptr);
  g_dbus_connection_call(bus, kWatcher, kWatcherPath, kWatcher, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", t.bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1,
                         nullptr, nullptr, nullptr);
  t.backend = "status-notifier";
  return true;
}

// GDK reports a double click as press, release, press, 2BUTTON_PRESS, release, so double_click
// comes in addition to the two single clicks. A triple press is left to other handlers.
gboolean on_status_button(GtkStatusIcon*, GdkEventButton* ev, gpointer user) {
  auto& t = *static_cast<TrayIcon*>(user);
  TrayEvent e;
  e.x = static_cast<int>(ev->x_root);
  e.y = static_cast<int>(ev->y_root);
  // Buttons other than 1 and 2 count as right, not just button 3.
  e.button = ev->button == 1 ? TrayButton::left : ev->button == 2 ? TrayButton::middle : TrayButton::right;
  if (ev->type == GDK_2BUTTON_PRESS) {
    e.kind = TrayEvent::Kind::double_click;
  } else if (ev->type == GDK_BUTTON_PRESS) {
    e.state = TrayButtonState::down;
  } else if (ev->type == GDK_BUTTON_RELEASE) {
    e.state = TrayButtonState::up;
  } else {
    return FALSE;
  }
  emit(t, e);
  return TRUE;
}

void start_status_icon(TrayIcon& t) {
  // GtkStatusIcon is GTK 3's only XEmbed tray; it is deprecated, not gone.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  const Icon& icon = t.spec.icon;
  GdkPixbuf* pixbuf = nullptr;
  if (icon.width > 0 && icon.height > 0 &&
      icon.rgba.size() >= static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height) * 4) {
    GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    // The row stride is width times 4, so 32 pixels make 128 bytes: the rows must follow each
    // other without padding.
    pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4);
    g_bytes_unref(bytes);
  }
  t.status_icon = pixbuf ? gtk_status_icon_new_from_pixbuf(pixbuf) : gtk_status_icon_new();
  // The status icon holds its own reference to the pixbuf, as the pixbuf does to the bytes, so the
  // local ones are dropped.
  if (pixbuf) g_object_unref(pixbuf);
  gtk_status_icon_set_tooltip_text(t.status_icon, t.spec.tooltip.c_str());
  gtk_status_icon_set_title(t.status_icon, t.spec.tooltip.c_str());
  gtk_status_icon_set_visible(t.status_icon, TRUE);
  G_GNUC_END_IGNORE_DEPRECATIONS
  g_signal_connect(t.status_icon, "button-press-event", G_CALLBACK(on_status_button), &t);
  // Press and release share one handler, which tells them apart by the event's type.
  g_signal_connect(t.status_icon, "button-release-event", G_CALLBACK(on_status_button), &t);
  t.backend = "status-icon";
}

}  // namespace

Result<TrayIcon*> create_tray_icon(TraySpec spec) {
  // Lives until the process ends; the bus and GTK keep pointers to it.
  auto* t = new TrayIcon{std::move(spec), {}, nullptr, {}, nullptr};
  // The fallback reports no failure, so the result is an icon in either case.
  if (!start_status_notifier(*t)) start_status_icon(*t);
  return t;
}

// The view points into the icon's own string and stays valid because the icon is never freed.
std::string_view tray_backend(const TrayIcon& icon) { return icon.backend; }

void deliver_tray_event(TrayIcon& icon, TrayEvent event) { emit(icon, std::move(event)); }

}  // namespace b2::shell
