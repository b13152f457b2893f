/*
 * Runs the GTK application around its web views. build prepares an App with its web context, page
 * scheme and main loop; start creates the windows and calls the setup hook; run then blocks in the
 * loop until quit. Pages load through serve_scheme and send commands to on_message, whose answers,
 * like events, return to the page through idle sources on the main thread. The shared Life lets
 * such queued work find out that the App is gone, so destroy_app clears its pointer before
 * anything else.
 */
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include <fmt/format.h>

#include "platform/app_folders.hpp"
#include "platform/log.hpp"
#include "platform/runtime.hpp"
#include "shell/assets.hpp"
#include "shell/page_message.hpp"
#include "shell/permissions.hpp"
#include "shell/shell_internal.hpp"

namespace b2::shell {

namespace {

// The script message handler's name, used both to register it and as the detail of the signal that
// on_message listens to.
constexpr std::string_view kChannel = "b2";

std::string default_data_dir(const AppContext& ctx) {
  // Without either variable GLib still finds the account's home folder.
  std::filesystem::path base = platform::user_data_folder().value_or(g_get_user_data_dir());
  // Each application identifier gets its own folder, so two programs do not share web view data.
  return (base / ctx.identity.identifier / "webview").string();
}

// Runs a queued function on the main thread when its App still exists.
struct Queued {
  std::shared_ptr<Life> life;
  std::function<void()> fn;
};

gboolean run_queued(gpointer data) {
  // Owns the entry from here on, so it is freed even when the App is gone and fn is skipped.
  std::unique_ptr<Queued> q(static_cast<Queued*>(data));
  bool alive;
  {
    // Held only while the pointer is read; fn runs without the lock.
    std::lock_guard lock(q->life->mutex);
    alive = q->life->app != nullptr;
  }
  if (alive && q->fn) q->fn();
  return G_SOURCE_REMOVE;
}

// May be called from any thread, as g_idle_add_full may. The default priority puts the function
// level with ordinary events instead of behind redraws, where idle sources usually wait.
void queue_on_main(const std::shared_ptr<Life>& life, std::function<void()> fn) {
  // g_main_context_invoke runs at once when called on the main thread with
  // the context acquired; answers must never run inside the page's own
  // message callback, so always go through an idle source.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_queued, new Queued{life, std::move(fn)}, nullptr);
}

// --- the application's scheme ----------------------------------------------

// Files up to this size are decompressed at once on the main thread: the
// hop to the pool and back costs more than decompressing them.
constexpr std::size_t kDecompressInline = 16 * 1024;

void finish_with_error(WebKitURISchemeRequest* request, const std::string& text) {
  // The request does not take over the error, so it is freed here after the call.
  GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text.c_str());
  webkit_uri_scheme_request_finish_error(request, err);
  g_error_free(err);
}

// Answers with the bytes in place, without copying them. The GBytes owns a heap-held PageBytes,
// which keeps the string alive until WebKit has finished reading the stream.
void finish_with_file(WebKitURISchemeRequest* request, std::string_view path, PageBytes data) {
  // Refers to the string itself, not to data, so it stays valid when data is moved into the
  // holder.
  const std::string& text = *data;
  GBytes* bytes = g_bytes_new_with_free_func(
      text.data(), text.size(), [](gpointer p) { delete static_cast<PageBytes*>(p); }, new PageBytes(std::move(data)));
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  const std::string mime(content_type(path));
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The request and the response hold their own references, so these three only drop the ones
  // taken here.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void finish_with(WebKitURISchemeRequest* request, const AssetEntry& entry, const Result<PageBytes>& data) {
  if (data) {
    finish_with_file(request, entry.path, *data);
  } else {
    finish_with_error(request, data.error());
  }
}

// A file decompressed on the pool, on its way back to the main thread,
// where alone a request may be answered.
struct DecompressedFile {
  std::shared_ptr<Life> life;
  WebKitURISchemeRequest* request;  // holds one reference
  // Read only after the App is found alive.
  const AssetEntry* entry;
  Result<PageBytes> data;
};

// Runs on the main thread. The unref balances the reference serve_scheme took and happens even
// when the App is gone and no answer is given.
gboolean answer_decompressed(gpointer p) {
  std::unique_ptr<DecompressedFile> file(static_cast<DecompressedFile*>(p));
  bool alive;
  {
    std::lock_guard lock(file->life->mutex);
    alive = file->life->app != nullptr;
  }
  if (alive) finish_with(file->request, *file->entry, file->data);
  g_object_unref(file->request);
  return G_SOURCE_REMOVE;
}

// Answers a page's file request in one of four ways: an error for an unknown path, bytes already
// kept, a small file loaded on the spot, or a large one loaded on the pool and answered later by
// answer_decompressed.
void serve_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* app = static_cast<App*>(data);
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  // A missing path becomes an empty one, since a string_view cannot be built from null.
  const std::string_view path = raw_path != nullptr ? raw_path : "";
  const std::shared_ptr<PageFiles>& files = app->page_files;
  const AssetEntry* entry = resolve(files->table, path);
  if (entry == nullptr) {
    finish_with_error(request, fmt::format("no page file answers {}", path));
    return;
  }
  if (PageBytes kept = take_kept(*files, *entry)) {
    finish_with_file(request, entry->path, std::move(kept));
    return;
  }
  // The limit is inclusive: 16384 bytes are loaded here, 16385 go to the pool.
  if (entry->original_size <= kDecompressInline) {
    finish_with(request, *entry, load(*files, *entry));
    return;
  }
  // Fonts, pictures and the video would hold the main loop for
  // milliseconds each while the page is starting.
  g_object_ref(request);
  // This runs after serve_scheme has returned, so the lambda holds its own shares of the page
  // files and of life and does not touch app.
  rt::submit([files, life = app->life, request, entry] {
    auto* file = new DecompressedFile{life, request, entry, fail("not decompressed")};
    // An exception becomes an error result, so the idle call below is still reached and the
    // request is still answered and released.
    try {
      file->data = load(*files, *entry);
    } catch (...) {
      file->data =
          fail(fmt::format("the page file {} cannot be decompressed: {}", entry->path, rt::current_exception_text()));
    }
    g_idle_add_full(G_PRIORITY_DEFAULT, answer_decompressed, file, nullptr);
  });
}

// --- the page channel --------------------------------------------------------

Window* window_of_content(App& app, WebKitUserContentManager* content) {
  // create_window gives each window its own content manager, so the manager tells which window
  // sent the message.
  for (auto& w : app.windows) {
    if (w->content == content) return w.get();
  }
  return nullptr;
}

// Takes one command from a page: finds the sending window, checks that it shows an own page,
// decodes the message and routes it by name. Returning TRUE tells WebKit that the reply is taken
// care of, even when the answer comes later.
gboolean on_message(WebKitUserContentManager* content, JSCValue* value, WebKitScriptMessageReply* raw_reply,
                    gpointer data) {
  auto* app = static_cast<App*>(data);
  // Keeps the reply alive past this callback; the queued answer drops the reference.
  webkit_script_message_reply_ref(raw_reply);
  std::shared_ptr<Life> life = app->life;
  // Every path below answers through this reply, exactly once.
  Reply reply = make_reply("", [life, raw_reply](bool ok, Json v) {
    queue_on_main(life, [life, raw_reply, ok, v = std::move(v)]() {
      // Not null here: run_queued has just checked it on this same thread.
      App* a = life->app;
      // Success and failure travel in the same form, for example {"ok":false,"value":"..."}, so
      // the page must look at ok. Invalid UTF-8 is replaced, because dump would otherwise throw.
      const std::string text = Json{{"ok", ok}, {"value", v}}.dump(-1, ' ', false, Json::error_handler_t::replace);
      JSCValue* answer = jsc_value_new_string(a->js, text.c_str());
      webkit_script_message_reply_return_value(raw_reply, answer);
      g_object_unref(answer);
      webkit_script_message_reply_unref(raw_reply);
    });
  });

  Window* w = window_of_content(*app, content);
  // The address is read now, not when the window was made, because a view may have moved to
  // another page since. A destroyed window has a null view and is refused too.
  const char* uri = (w != nullptr && w->view != nullptr) ? webkit_web_view_get_uri(w->view) : nullptr;
  if (w == nullptr || uri == nullptr || !is_own_uri(uri)) {
    reply.reject("the shell answers only the application's own pages");
    return TRUE;
  }

  char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
  // A value that is not a string goes to the decoder as the JSON text null.
  auto decoded = decode_page_message(text != nullptr ? std::string_view(text) : std::string_view("null"));
  g_free(text);
  if (!decoded) {
    reply.reject(decoded.error());
    return TRUE;
  }
  std::string name = std::move(decoded->cmd);
  // The reply was made with an empty name so that it could also reject undecodable messages; the
  // real name is filled in here.
  reply.state->command = name;
  Json args = std::move(decoded->args);

  try {
    // The bar decides the route: "a|b" is a shell operation and needs a grant, "ab" goes to the
    // program's dispatcher.
    if (name.find('|') != std::string::npos) {
      // A shell operation: only what the window's grants allow.
      if (auto ok = check_permission(app->spec.context.permissions, name, Caller{w->config.label, true}); !ok) {
        reply.reject(ok.error());
        return TRUE;
      }
      run_operation(*app, *w, name, args, reply);
      return TRUE;
    }
    // One of the program's own commands: not checked by window.
    CommandCall call{name, std::move(args), reply};
    // False means the name is unknown, as does a missing dispatcher; both are rejected just below.
    const bool known = app->spec.dispatcher ? app->spec.dispatcher(*app, call) : false;
    if (!known) reply.reject(fmt::format("command {} not found", name));
  } catch (...) {
    // The exception must stop here, since the caller is C code that cannot pass it on.
    reply.reject(fmt::format("command {} failed: {}", name, rt::current_exception_text()));
  }
  return TRUE;
}

// --- navigation: only the application's own pages ----------------------------

bool is_web_link(std::string_view uri) { return uri.starts_with("http://") || uri.starts_with("https://"); }

void open_external(App& app, const std::string& uri) {
  // build fills in a default open_url when the spec has none.
  Status ok = app.spec.open_url ? app.spec.open_url(uri) : fail("no browser");
  if (!ok) log::warn(log::kShell, "Could not open {} in the browser: {}", uri, ok.error());
}

// Lets a view move only within the application's own pages. Everything else is ignored, and a web
// address goes to the browser if the user clicked it. Returning TRUE stops WebKit from applying
// its own default.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* app = static_cast<App*>(data);
  // Must come before the cast below, because a response decision is not a navigation decision.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // the default: use
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const std::string uri = webkit_uri_request_get_uri(request) ? webkit_uri_request_get_uri(request) : "";
  // The type matters as well: an own page asking for a new window falls through and is refused.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_own_uri(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  // Without a user gesture a script could open the browser by itself, so such a link is only
  // logged.
  if (is_web_link(uri) && webkit_navigation_action_is_user_gesture(action)) {
    open_external(*app, uri);
  } else if (uri != "about:blank") {
    log::info(log::kShell, "Navigation to {} refused", uri);
  }
  return TRUE;
}

// Handles pages that ask for a new view, with the same rule for web links as on_decide_policy.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* app = static_cast<App*>(data);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const std::string uri = webkit_uri_request_get_uri(request) ? webkit_uri_request_get_uri(request) : "";
  if (is_web_link(uri) && webkit_navigation_action_is_user_gesture(action)) {
    open_external(*app, uri);
  } else {
    log::info(log::kShell, "New window for {} refused", uri);
  }
  return nullptr;  // no new windows
}

// A WebDriver session that ends closes its window; the program ends with
// it. Outside automation a page closes its window through the shell's
// operation only, so `window.close()` stays without effect.
void on_view_close(WebKitWebView*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  log::info(log::kShell, "The automation session closed window {}", w->config.label);
  // Destroying the widget runs on_destroy, which clears the pointers and, for the main window,
  // quits the loop.
  if (w->widget != nullptr) gtk_widget_destroy(w->widget);
}

// Marks each window as loaded and calls on_ready once, when the main window finishes its first
// load. Later loads of that window do not call it again.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* app = static_cast<App*>(data);
  if (event != WEBKIT_LOAD_FINISHED) return;
  for (auto& w : app->windows) {
    if (w->view == view) w->loaded = true;
  }
  Window* main = find_window(*app, "main");
  if (!app->ready_sent && main != nullptr && main->view == view) {
    // Set before the hook runs, so a load that finishes inside it cannot start it a second time.
    app->ready_sent = true;
    if (app->spec.on_ready) app->spec.on_ready(*app);
  }
}

// Files dropped on the window go to the page as an event, never as a
// navigation to the file.
void on_drag_data_received(GtkWidget* widget, GdkDragContext* ctx, gint, gint, GtkSelectionData* sel, guint, guint time,
                           gpointer data) {
  auto* app = static_cast<App*>(data);
  gchar** uris = gtk_selection_data_get_uris(sel);
  // Not a list of addresses: the drop is left to the web view's own handling.
  if (uris == nullptr) return;
  Json paths = Json::array();
  for (gchar** u = uris; *u != nullptr; ++u) {
    if (gchar* p = g_filename_from_uri(*u, nullptr, nullptr)) {
      paths.push_back(p);
      g_free(p);
    }
  }
  g_strfreev(uris);
  // This handler runs before the web view's built-in one, which would otherwise act on the drop as
  // well.
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  // TRUE reports success; FALSE tells the source not to delete its data, so a drop never acts as a
  // move.
  gtk_drag_finish(ctx, TRUE, FALSE, time);
  emit(*app, "b2://drag-drop", Json{{"paths", paths}});
}

// --- transparency --------------------------------------------------------------

void apply_background(Window& w) {
  GdkScreen* screen = gtk_widget_get_screen(w.widget);
  // Fully transparent, and kept so only when the window wants it and a compositor is running.
  // Otherwise the fallback colour is used.
  GdkRGBA color{0, 0, 0, 0};
  if (!w.config.transparent || !gdk_screen_is_composited(screen)) {
    // The colour is packed as 0xRRGGBB: 0x336699 gives 51/255 = 0.2 red, 0.4 green and 0.6 blue.
    color.red = ((w.config.fallback_rgb >> 16) & 0xff) / 255.0;
    color.green = ((w.config.fallback_rgb >> 8) & 0xff) / 255.0;
    color.blue = (w.config.fallback_rgb & 0xff) / 255.0;
    color.alpha = 1.0;
  }
  webkit_web_view_set_background_color(w.view, &color);
}

// A compositor may start or stop while the window is open, so the background is chosen again each
// time.
void on_composited_changed(GdkScreen*, gpointer data) { apply_background(*static_cast<Window*>(data)); }

// Runs when a window's widget goes away. The Window object itself stays in app.windows until
// destroy_app, so its null pointers are what mark it as closed.
void on_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  GdkScreen* screen = gdk_screen_get_default();
  // The screen outlives the window and would go on calling on_composited_changed with this
  // pointer.
  if (screen != nullptr) g_signal_handlers_disconnect_by_data(screen, w);
  w->widget = nullptr;
  w->view = nullptr;
  // Passes the code already stored, so closing the main window does not reset an earlier exit
  // code. Closing another window leaves the loop running.
  if (w->config.label == "main") quit(*w->app, w->app->exit_code.load());
}

GdkPixbuf* icon_pixbuf(const Icon& icon) {
  // Four bytes per pixel: a 32 by 32 icon needs exactly 4096 bytes. On a mismatch the window
  // simply gets no icon.
  if (icon.width <= 0 || icon.rgba.size() != static_cast<std::size_t>(icon.width * icon.height * 4)) return nullptr;
  // g_bytes_new copies the pixels, so the pixbuf does not depend on the icon's own storage.
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pb =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4);
  g_bytes_unref(bytes);
  return pb;
}

// Ctrl with plus, minus or 0: the page's zoom, for windows that allow it
// (WebKitGTK has no zoom keys of its own).
gboolean on_zoom_key(GtkWidget* widget, GdkEventKey* event, gpointer) {
  // FALSE lets the key go on to the page, here and for keys that are not zoom keys.
  if ((event->state & GDK_CONTROL_MASK) == 0) return FALSE;
  WebKitWebView* view = WEBKIT_WEB_VIEW(widget);
  double zoom = webkit_web_view_get_zoom_level(view);
  switch (event->keyval) {
    case GDK_KEY_plus:
    // On many layouts plus is Shift with the equal key, so Ctrl and that key work without Shift.
    case GDK_KEY_equal:
    // The steps multiply: 1.0 becomes 1.1, then 1.21, and one minus leads back to 1.1.
    case GDK_KEY_KP_Add: zoom *= 1.1; break;
    case GDK_KEY_minus:
    case GDK_KEY_KP_Subtract: zoom /= 1.1; break;
    case GDK_KEY_0:
    case GDK_KEY_KP_0: zoom = 1.0; break;
    default: return FALSE;
  }
  webkit_web_view_set_zoom_level(view, zoom);
  return TRUE;
}

// Builds one window in a fixed order: the GTK window, the message channel and page script, the
// view, the signal handlers, and only then the page load. The handlers get raw App and Window
// pointers, which on_destroy and destroy_app disconnect again.
void create_window(App& app, const WindowConfig& cfg) {
  auto w = std::make_unique<Window>();
  w->app = &app;
  w->config = cfg;
  w->min_width = cfg.min_width;
  w->min_height = cfg.min_height;
  w->max_width = cfg.max_width;
  w->max_height = cfg.max_height;

  GtkWindow* win = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  w->widget = GTK_WIDGET(win);
  gtk_window_set_title(win, cfg.title.c_str());
  gtk_window_set_role(win, cfg.label.c_str());
  gtk_window_set_decorated(win, cfg.decorations);
  gtk_window_set_skip_taskbar_hint(win, cfg.skip_taskbar);
  gtk_window_set_keep_above(win, cfg.always_on_top);
  gtk_window_set_keep_below(win, cfg.always_on_bottom);
  if (cfg.visible_on_all_workspaces) gtk_window_stick(win);
  if (cfg.maximized) gtk_window_maximize(win);
  if (cfg.fullscreen) gtk_window_fullscreen(win);
  gtk_window_set_accept_focus(win, cfg.focusable);
  gtk_window_set_focus_on_map(win, cfg.focus);
  gtk_window_set_default_size(win, cfg.width, cfg.height);
  gtk_window_set_resizable(win, cfg.resizable);
  if (cfg.center) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  if (GdkPixbuf* pb = icon_pixbuf(app.spec.context.default_icon)) {
    gtk_window_set_icon(win, pb);
    g_object_unref(pb);
  }

  if (cfg.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(w->widget);
    // The visual can be changed only before the widget is realised, so this comes before the
    // window is shown.
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(w->widget, rgba);
    gtk_widget_set_app_paintable(w->widget, TRUE);
    g_signal_connect(screen, "composited-changed", G_CALLBACK(on_composited_changed), w.get());
  }

  w->content = webkit_user_content_manager_new();
  // Connected before the handler is registered below, so no message can arrive unheard.
  g_signal_connect(w->content, ("script-message-with-reply-received::" + std::string(kChannel)).c_str(),
                   G_CALLBACK(on_message), &app);
  webkit_user_content_manager_register_script_message_handler_with_reply(w->content, std::string(kChannel).c_str(),
                                                                         nullptr);
  const std::string script = page_script(app.spec.context, *w);
  // Runs at document start, ahead of the page's own scripts, and only in the top frame, so
  // embedded frames do not get it.
  WebKitUserScript* us = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(w->content, us);
  webkit_user_script_unref(us);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);

  // The web context, the content manager and the automation flag can be set only at construction.
  // Under automation only the main window is handed to the driver.
  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.web_context, "user-content-manager",
                                         w->content, "settings", settings, "is-controlled-by-automation",
                                         app.automation && cfg.label == "main", nullptr));
  g_object_unref(settings);
  g_object_unref(w->content);  // the view holds it now
  webkit_web_view_set_zoom_level(w->view, 1.0);
  if (cfg.zoom_hotkeys) g_signal_connect(w->view, "key-press-event", G_CALLBACK(on_zoom_key), nullptr);
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), &app);
  g_signal_connect(w->view, "create", G_CALLBACK(on_create), &app);
  g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), &app);
  if (app.automation) g_signal_connect(w->view, "close", G_CALLBACK(on_view_close), w.get());
  if (cfg.drag_drop) g_signal_connect(w->view, "drag-data-received", G_CALLBACK(on_drag_data_received), &app);
  apply_background(*w);

  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(w->view));
  g_signal_connect(win, "destroy", G_CALLBACK(on_destroy), w.get());
  // The Window lives on the heap, so this pointer and those given to the handlers stay valid when
  // app.windows grows.
  Window* raw = w.get();
  // Must happen before the page loads, because on_message and on_load_changed look the window up
  // in this list.
  app.windows.push_back(std::move(w));
  set_min_size(*raw, raw->min_width, raw->min_height);

  const std::string url = fmt::format("{}://{}/{}", kScheme, kHost, cfg.url);
  webkit_web_view_load_uri(raw->view, url.c_str());
  // A hidden window still gets its view shown, so that showing the window alone is enough later.
  if (cfg.visible) {
    gtk_widget_show_all(raw->widget);
    if (cfg.focus) gtk_window_present(win);
  } else {
    gtk_widget_show(GTK_WIDGET(raw->view));
  }
}

// Hands the driver the existing main view instead of making a new one, or null when that window is
// closed.
WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  Window* main = find_window(*static_cast<App*>(data), "main");
  return main != nullptr ? main->view : nullptr;
}

// Tells the driver the product's name and version, and connects the handler that gives it a view.
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* app = static_cast<App*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, app->spec.context.identity.product_name.c_str());
  const auto& v = app->spec.context.package.version;
  webkit_application_info_set_version(info, static_cast<guint64>(v.major), static_cast<guint64>(v.minor),
                                      static_cast<guint64>(v.patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), app);
}

// The deleter of the pointer that build returns. It first cuts off queued work, then the signal
// handlers, then destroys the widgets, and last frees the shared objects and the App.
void destroy_app(App* app) {
  if (app == nullptr) return;
  {
    // From here on run_queued and answer_decompressed find no App and skip their work, though they
    // still free what they hold.
    std::lock_guard lock(app->life->mutex);
    app->life->app = nullptr;
  }
  for (auto& w : app->windows) {
    if (w->widget != nullptr) {
      // Disconnected before the widget is destroyed, otherwise on_destroy would run and call quit
      // during the teardown.
      g_signal_handlers_disconnect_by_data(w->widget, w.get());
      if (GdkScreen* screen = gdk_screen_get_default()) g_signal_handlers_disconnect_by_data(screen, w.get());
      if (w->view != nullptr) {
        // Handlers on the view were connected with either the App or the Window as data, so both
        // are removed.
        g_signal_handlers_disconnect_by_data(w->view, app);
        g_signal_handlers_disconnect_by_data(w->view, w.get());
      }
      // The view holds the last known reference to the content manager, so this must come before
      // the widget is destroyed.
      if (w->content != nullptr) g_signal_handlers_disconnect_by_data(w->content, app);
      gtk_widget_destroy(w->widget);
    }
  }
  // The Window objects may go only now that no handler can reach them.
  app->windows.clear();
  if (app->web_context != nullptr) g_object_unref(app->web_context);
  if (app->data_manager != nullptr) g_object_unref(app->data_manager);
  if (app->js != nullptr) g_object_unref(app->js);
  if (app->loop != nullptr) g_main_loop_unref(app->loop);
  delete app;
}

}  // namespace

bool is_own_uri(std::string_view uri) {
  const std::string prefix = fmt::format("{}://{}/", kScheme, kHost);
  return uri.starts_with(prefix) || uri == prefix.substr(0, prefix.size() - 1);
}

// Prepares everything the windows need but creates none; that is left to start. An early return
// destroys the App through destroy_app, whose null tests cover parts not made yet.
Result<std::unique_ptr<App, void (*)(App*)>> build(AppSpec spec) {
  // Reports a missing display as a failure, where gtk_init would end the program.
  if (!gtk_init_check(nullptr, nullptr)) return fail("failed to initialise GTK: cannot open the display");
  std::unique_ptr<App, void (*)(App*)> app(new App, destroy_app);
  app->spec = std::move(spec);
  app->life = std::make_shared<Life>();
  // Set before any handler is registered, since work queued earlier would be dropped as if the App
  // were gone.
  app->life->app = app.get();
  if (!app->spec.open_url) {
    app->spec.open_url = [](std::string_view url) -> Status {
      GError* err = nullptr;
      const std::string u(url);
      if (!g_app_info_launch_default_for_uri(u.c_str(), nullptr, &err)) {
        // The message is copied because the error that owns it is freed next.
        std::string text = err != nullptr ? err->message : "unknown error";
        if (err != nullptr) g_error_free(err);
        return fail(text);
      }
      return {};
    };
  }
  const std::string dir = app->spec.data_dir.empty() ? default_data_dir(app->spec.context) : app->spec.data_dir;
  std::error_code ec;
  // A folder that already exists is not an error and leaves ec clear.
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail(fmt::format("cannot create the web view's data folder {}: {}", dir, ec.message()));
  const std::string cache = dir + "/cache";
  // One web context serves every window: a private window makes it keep
  // nothing on disk.
  const bool incognito = std::ranges::any_of(app->spec.context.windows, &WindowConfig::incognito);
  app->data_manager = incognito ? webkit_website_data_manager_new_ephemeral()
                                : webkit_website_data_manager_new("base-data-directory", dir.c_str(),
                                                                  "base-cache-directory", cache.c_str(), nullptr);
  app->web_context = webkit_web_context_new_with_website_data_manager(app->data_manager);
  webkit_web_context_set_cache_model(app->web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // serve_scheme reads this through the App, so it is ready before the scheme is registered.
  app->page_files = std::make_shared<PageFiles>(app->spec.context.assets);
  webkit_web_context_register_uri_scheme(app->web_context, std::string(kScheme).c_str(), serve_scheme, app.get(),
                                         nullptr);
  // Only a WebDriver session (which sets this variable for the program it
  // starts) may drive the window.
  const char* inspector = std::getenv("WEBKIT_INSPECTOR_SERVER");
  // An empty variable counts as unset.
  app->automation = inspector != nullptr && *inspector != '\0';
  webkit_web_context_set_automation_allowed(app->web_context, app->automation);
  if (app->automation)
    g_signal_connect(app->web_context, "automation-started", G_CALLBACK(on_automation_started), app.get());
  // A context apart from the pages; on_message uses it to make its answer strings.
  app->js = jsc_context_new();
  app->loop = g_main_loop_new(nullptr, FALSE);
  return app;
}

// Windows marked create = false are skipped here. The setup hook can already find the others, but
// their queued work and page loads proceed only once the loop runs. A failed setup throws, and run
// lets the exception through.
void start(App& app) {
  for (const auto& cfg : app.spec.context.windows) {
    if (cfg.create) create_window(app, cfg);
  }
  if (app.spec.setup) {
    if (Status ok = app.spec.setup(app); !ok)
      throw std::runtime_error(fmt::format("Failed to setup app: {}", ok.error()));
  }
}

int run(App& app) {
  start(app);
  g_main_loop_run(app.loop);
  return app.exit_code.load();
}

void quit(App& app, int code) {
  // Stored before the loop is told to stop, so run returns this code.
  app.exit_code.store(code);
  g_main_loop_quit(app.loop);  // thread-safe
}

const AppContext& context(const App& app) { return app.spec.context; }

// Never runs fn at once, even when called on the main thread; fn is dropped if the App goes first.
void run_on_main(App& app, std::function<void()> fn) { queue_on_main(app.life, std::move(fn)); }

void emit_to_view(WebKitWebView* view, std::string_view event, const Json& payload) {
  const std::string js = fmt::format("window.__B2_INTERNALS__ && window.__B2_INTERNALS__.dispatchEvent({}, {});",
                                     Json(std::string(event)).dump(-1, ' ', true, Json::error_handler_t::replace),
                                     payload.dump(-1, ' ', true, Json::error_handler_t::replace));
  // No callback is given, so the script's result and errors are not looked at.
  webkit_web_view_evaluate_javascript(view, js.c_str(), static_cast<gssize>(js.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

void emit(App& app, std::string_view event, const Json& payload) {
  // The event name and payload are copied, as the caller's may be gone by then. Capturing app by
  // reference works because run_queued checks life first.
  queue_on_main(app.life, [&app, e = std::string(event), payload]() {
    for (auto& w : app.windows) {
      // Checked at delivery, so windows closed since the call, or not showing an own page, get
      // nothing.
      const char* uri = w->view != nullptr ? webkit_web_view_get_uri(w->view) : nullptr;
      if (uri != nullptr && is_own_uri(uri)) emit_to_view(w->view, e, payload);
    }
  });
}

}  // namespace b2::shell
