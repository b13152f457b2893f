// The shell operations that pages call ("facility|operation"). The
// permission check has already passed when these run.

#include <unistd.h>

#include <cstdlib>
#include <map>

#include <fmt/format.h>

#ifdef B2_HAVE_LIBNOTIFY
#include <libnotify/notify.h>
#endif

#include "platform/log.hpp"
#include "platform/runtime.hpp"
#include "platform/self_exe.hpp"
#include "shell/shell_internal.hpp"
#include "shell/single_instance.hpp"
#include "shell/updater.hpp"

namespace b2::shell {

namespace {

using Handler = void (*)(App&, Window&, const Json&, const Reply&);

Json monitor_json(const Monitor& m) {
  return Json{{"name", m.name},
              {"position", {{"x", m.x}, {"y", m.y}}},
              {"size", {{"width", m.width}, {"height", m.height}}},
              {"scaleFactor", m.scale}};
}

// Turns a Status into the page's answer: success carries no value and resolves with null, failure
// rejects with the error's own text.
void answer(const Reply& r, const Status& s) {
  if (s) {
    r.resolve(nullptr);
  } else {
    r.reject(s.error());
  }
}

// Arguments come from the page, so their shape is not assumed: a missing key, a value that is not
// a string, or args that are no object at all give the fallback instead of throwing.
std::string text_arg(const Json& args, const char* key, std::string fallback = "") {
  if (args.is_object() && args.contains(key) && args[key].is_string()) return args[key].get<std::string>();
  return fallback;
}

// No label means the calling window. A label that names no window gives null, which the caller
// must check before use.
Window* target_window(App& app, Window& self, const Json& args) {
  const std::string label = text_arg(args, "label");
  return label.empty() ? &self : find_window(app, label);
}

// A closed window has no widget and counts as scale 1. GTK reports sizes and positions in logical
// pixels; the handlers below multiply by this factor to answer in physical ones.
int scale_of(const Window& w) { return w.widget != nullptr ? gtk_widget_get_scale_factor(w.widget) : 1; }

// --- events --------------------------------------------------------------

void ev_listen(App& app, Window&, const Json& args, const Reply& r) {
  if (text_arg(args, "event").empty()) return r.reject("event|listen needs an event name");
  // The id is just a running number. Nothing about the event is stored here, which is why
  // ev_unlisten has nothing to remove.
  r.resolve(app.next_listener++);
}
void ev_unlisten(App&, Window&, const Json&, const Reply& r) { r.resolve(nullptr); }
void ev_emit(App& app, Window&, const Json& args, const Reply& r) {
  const std::string event = text_arg(args, "event");
  if (event.empty()) return r.reject("event|emit needs an event name");
  // A non-empty event already proves that args is an object, which value() needs, as it throws on
  // other types. A missing payload is sent as JSON null.
  emit(app, event, args.value("payload", Json()));
  r.resolve(nullptr);
}
void ev_emit_to(App& app, Window&, const Json& args, const Reply& r) {
  const std::string event = text_arg(args, "event");
  Window* to = find_window(app, text_arg(args, "target"));
  if (event.empty() || to == nullptr) return r.reject("event|emit_to needs an event name and a window");
  // Reaches the one target window's view, where ev_emit goes through the App. The payload is
  // turned into JSON text first.
  emit_to_view(to->view, event, json_text(args.value("payload", Json())));
  r.resolve(nullptr);
}

// --- windows ---------------------------------------------------------------

template <Status (*Op)(Window&)>
void win_op(App& app, Window& self, const Json& args, const Reply& r) {
  // Each window function becomes its own instance, such as win_op<minimize>, so it fits the plain
  // Handler pointer in the table. These operations may name another window by "label"; the queries
  // below answer for the calling window whatever the args say.
  Window* w = target_window(app, self, args);
  if (w == nullptr) return r.reject("no such window");
  answer(r, Op(*w));
}

void win_scale(App&, Window& w, const Json&, const Reply& r) { r.resolve(scale_of(w)); }
void win_inner_size(App&, Window& w, const Json&, const Reply& r) {
  auto s = inner_size(w);
  if (!s) return r.reject(s.error());
  const int k = scale_of(w);
  // A window of 800 x 600 logical pixels at scale 2 is answered as 1600 x 1200.
  r.resolve(Json{{"width", s->width * k}, {"height", s->height * k}});
}
void win_position(App&, Window& w, const Json&, const Reply& r) {
  // Without a widget there is no position to ask GTK for, so this query rejects, where the
  // yes-or-no queries below answer false.
  if (w.widget == nullptr) return r.reject("window is closed");
  int x = 0, y = 0;
  gtk_window_get_position(GTK_WINDOW(w.widget), &x, &y);
  const int k = scale_of(w);
  r.resolve(Json{{"x", x * k}, {"y", y * k}});
}
void win_current_monitor(App&, Window& w, const Json&, const Reply& r) {
  auto m = current_monitor(w);
  // Having no monitor to report is an answer, not a failure: the page gets null.
  if (!m) return r.resolve(nullptr);
  r.resolve(monitor_json(*m));
}
void win_primary_monitor(App& app, Window&, const Json&, const Reply& r) {
  auto m = primary_monitor(app);
  if (!m) return r.resolve(nullptr);
  r.resolve(monitor_json(*m));
}
void win_available_monitors(App& app, Window&, const Json&, const Reply& r) {
  Json out = Json::array();
  for (const auto& m : available_monitors(app)) out.push_back(monitor_json(m));
  r.resolve(out);
}
void win_title(App&, Window& w, const Json&, const Reply& r) {
  // GTK returns null for a window whose title was never set; the page gets an empty string for
  // that and for a closed window.
  const char* t = w.widget != nullptr ? gtk_window_get_title(GTK_WINDOW(w.widget)) : nullptr;
  r.resolve(t != nullptr ? t : "");
}
// Shared by the minimized, maximized and fullscreen queries. The GdkWindow exists only once the
// widget is realized, so before that, and after closing, each state reads as false. The state is a
// bit mask in which several flags can be set together, hence the test with & and not ==.
bool has_state(const Window& w, GdkWindowState flag) {
  GdkWindow* g = w.widget != nullptr ? gtk_widget_get_window(w.widget) : nullptr;
  return g != nullptr && (gdk_window_get_state(g) & flag) != 0;
}
void win_is_minimized(App&, Window& w, const Json&, const Reply& r) {
  r.resolve(has_state(w, GDK_WINDOW_STATE_ICONIFIED));
}
void win_is_maximized(App&, Window& w, const Json&, const Reply& r) {
  r.resolve(has_state(w, GDK_WINDOW_STATE_MAXIMIZED));
}
void win_is_fullscreen(App&, Window& w, const Json&, const Reply& r) {
  r.resolve(has_state(w, GDK_WINDOW_STATE_FULLSCREEN));
}
void win_is_focused(App&, Window& w, const Json&, const Reply& r) {
  r.resolve(w.widget != nullptr && gtk_window_is_active(GTK_WINDOW(w.widget)));
}
void win_is_visible(App&, Window& w, const Json&, const Reply& r) {
  r.resolve(w.widget != nullptr && gtk_widget_get_visible(w.widget));
}
void win_is_decorated(App&, Window& w, const Json&, const Reply& r) {
  r.resolve(w.widget != nullptr && gtk_window_get_decorated(GTK_WINDOW(w.widget)));
}
void win_is_resizable(App&, Window& w, const Json&, const Reply& r) {
  r.resolve(w.widget != nullptr && gtk_window_get_resizable(GTK_WINDOW(w.widget)));
}
// This and the next two queries, like is_always_on_top, answer from the window's configuration and
// not from the live widget, so they work without one.
void win_is_maximizable(App&, Window& w, const Json&, const Reply& r) { r.resolve(w.config.maximizable); }
void win_is_minimizable(App&, Window& w, const Json&, const Reply& r) { r.resolve(w.config.minimizable); }
void win_is_closable(App&, Window& w, const Json&, const Reply& r) { r.resolve(w.config.closable); }
void win_is_always_on_top(App&, Window& w, const Json&, const Reply& r) { r.resolve(w.config.always_on_top); }
void win_is_enabled(App&, Window& w, const Json&, const Reply& r) {
  r.resolve(w.widget != nullptr && gtk_widget_get_sensitive(w.widget));
}
void win_all(App& app, Window&, const Json&, const Reply& r) {
  Json out = Json::array();
  for (Window* w : windows(app)) out.push_back(w->config.label);
  r.resolve(out);
}
// A fixed answer: neither the desktop's nor GTK's theme setting is consulted.
void win_theme(App&, Window&, const Json&, const Reply& r) { r.resolve("dark"); }

// --- application and web views ---------------------------------------------------

void app_version(App& app, Window&, const Json&, const Reply& r) { r.resolve(app.spec.context.package.version_text); }
void app_name(App& app, Window&, const Json&, const Reply& r) { r.resolve(app.spec.context.package.name); }
void app_identifier(App& app, Window&, const Json&, const Reply& r) { r.resolve(app.spec.context.identity.identifier); }
void app_shell_version(App&, Window&, const Json&, const Reply& r) {
  // These calls report the library loaded at run time, which can be newer than the headers the
  // program was built with.
  r.resolve(fmt::format("WebKitGTK {}.{}.{}", webkit_get_major_version(), webkit_get_minor_version(),
                        webkit_get_micro_version()));
}
void app_bundle_type(App&, Window&, const Json&, const Reply& r) { r.resolve(nullptr); }
// Answers with the window labels, one web view standing for each window. win_all reads neither its
// window nor its args, so the values passed for them only fill the signature.
void webview_all(App& app, Window&, const Json&, const Reply& r) { win_all(app, *app.windows.front(), {}, r); }

// --- logging ----------------------------------------------------------------

void log_log(App&, Window&, const Json& args, const Reply& r) {
  // Stays in force when the level is missing, of another type, an unknown name or a number out of
  // range, so the message is still written.
  log::Level level = log::Level::info;
  // The page names its level as text or as the numbers 1 (trace) to 5 (error).
  static const std::map<std::string, log::Level> kNames = {{"trace", log::Level::trace},
                                                           {"debug", log::Level::debug},
                                                           {"info", log::Level::info},
                                                           {"warn", log::Level::warn},
                                                           {"error", log::Level::error}};
  if (args.contains("level") && args["level"].is_string()) {
    auto it = kNames.find(args["level"].get<std::string>());
    if (it != kNames.end()) level = it->second;
  } else if (args.contains("level") && args["level"].is_number_integer()) {
    // Slot 0 is only a filler that lets the page's number index the array directly: 3 gives info
    // and 5 gives error.
    static constexpr log::Level kNum[] = {log::Level::trace, log::Level::trace, log::Level::debug,
                                          log::Level::info,  log::Level::warn,  log::Level::error};
    const int n = args["level"].get<int>();
    if (n >= 1 && n <= 5) level = kNum[n];
  }
  log::write("webview", level, text_arg(args, "message"));
  r.resolve(nullptr);
}

// --- links --------------------------------------------------------------------

void shell_open(App& app, Window&, const Json& args, const Reply& r) {
  // "path" is looked at first and "url" serves when it is missing or not a string. An empty "path"
  // string counts as present and is then refused by the check below.
  const std::string url = text_arg(args, "path", text_arg(args, "url"));
  if (!(url.starts_with("http://") || url.starts_with("https://"))) {
    return r.reject(fmt::format("shell|open opens only http and https links, not {}", url));
  }
  answer(r, app.spec.open_url(url));
}

// --- process --------------------------------------------------------------------

void process_exit(App& app, Window&, const Json& args, const Reply& r) {
  // A missing or non-integer code, such as "1" or 1.5, exits with 0.
  const int code =
      args.is_object() && args.contains("code") && args["code"].is_number_integer() ? args["code"].get<int>() : 0;
  // Answered before quit, since the page could get no reply once the program is on its way out.
  r.resolve(nullptr);
  quit(app, code);
}

void process_restart(App& app, Window&, const Json&, const Reply& r) {
  {
    // exec would leave the half-written package behind.
    std::lock_guard lock(app.updater->mutex);
    // The same flag that updater_download_and_install sets for the length of its work. The lock
    // covers only this check and is released at the end of the block.
    if (app.updater->installing) return r.reject("cannot restart the launcher while an update is being installed");
  }
  // Pinned at start-up: after an update the system's own link names the
  // old, deleted file.
  auto exe = platform::running_executable();
  if (!exe) return r.reject(fmt::format("cannot restart the launcher: {}", exe.error()));
  // Taken while this process is still the first instance; its args are passed on to the new
  // program.
  const HandOver me = current_hand_over();
  log::info(log::kShell, "Restarting the launcher");
  // A successful exec replaces the process without running destructors, so log lines still held in
  // a buffer would be lost.
  for (const auto& s : log::sinks()) s->flush();
  // The process after exec must become the first instance, not hand over
  // to this one.
  release_single_instance();
  // On success this call does not return. Reaching the next line means that exec failed: this
  // process carries on, takes back its role as the single instance and tells the page why.
  auto done = platform::exec_program(*exe, me.args);
  (void)reclaim_single_instance();
  r.reject(fmt::format("cannot restart the launcher: {}", done.error()));
}

// --- self-updater ------------------------------------------------------------------

constexpr std::string_view kProgressEvent = "b2://updater-progress";

// Gathers what a check or an install needs while still on the caller's thread, so that the pool
// thread works from Settings and never reads the App for it.
updater::Settings updater_settings(const App& app) {
  const auto& c = app.spec.context;
  updater::Settings s;
  s.endpoints = c.updater.endpoints;
  s.target = c.updater.target;
  s.arch = c.updater.arch;
  s.pubkey = c.updater.pubkey;
  s.current_version = c.package.version_text;
  s.executable = app.spec.updater_executable;
  // An executable given in the spec wins. If the running one cannot be found either, the field
  // stays empty: updater_check goes on regardless, while updater_download_and_install refuses.
  if (s.executable.empty()) {
    if (auto exe = platform::running_executable()) s.executable = *exe;
  }
  s.fetch = app.spec.updater_fetch;
  s.limits = app.spec.updater_limits;
  return s;
}

// Sends a progress report from a pool thread, unless the App has gone
// meanwhile (the lock keeps it from going while the report is queued).
void emit_progress(const std::shared_ptr<Life>& life, Json payload) {
  std::lock_guard lock(life->mutex);
  if (life->app != nullptr) emit(*life->app, kProgressEvent, payload);
}

void updater_check(App& app, Window&, const Json&, const Reply& r) {
  updater::Settings settings = updater_settings(app);
  if (!settings.fetch) return r.reject("the self-updater has no update source in this build");
  auto state = app.updater;
  // A Reply hands its answer to the main thread itself.
  rt::spawn([r, state, settings = std::move(settings)]() {
    // Two layers: the result says whether the check worked, the optional inside it whether there
    // is an update. A failed check returns here and leaves an update found earlier in place.
    auto found = updater::check(settings);
    if (!found) return r.reject(found.error());
    {
      std::lock_guard lock(state->mutex);
      // Stored even when empty, so a check that finds nothing also withdraws an earlier update,
      // and a later download request is refused.
      state->found = *found;
    }
    if (!*found) return r.resolve(nullptr);
    const auto& u = **found;
    // A missing date or missing notes are sent as null, so the page sees the same four keys each
    // time.
    Json out{{"version", u.version},
             {"currentVersion", u.current_version},
             {"date", u.date ? Json(*u.date) : Json()},
             {"body", u.notes ? Json(*u.notes) : Json()}};
    r.resolve(std::move(out));
  });
}

void updater_download_and_install(App& app, Window&, const Json&, const Reply& r) {
  updater::Settings settings = updater_settings(app);
  if (!settings.fetch) return r.reject("the self-updater has no update source in this build");
  if (settings.executable.empty()) return r.reject("cannot install the update: the launcher's own file is unknown");
  auto state = app.updater;
  std::optional<updater::Update> update;
  {
    std::lock_guard lock(state->mutex);
    // Testing the flag, reading the update and setting the flag happen under one lock, so two
    // requests cannot both start an install.
    if (state->installing) return r.reject("an update is already being downloaded");
    update = state->found;
    // Set only when there is something to install. The return below would otherwise leave the flag
    // on, and every later install or restart would be refused.
    if (update) state->installing = true;
  }
  if (!update) return r.reject("there is no update to download: check for one first");
  std::shared_ptr<Life> life = app.life;
  // The update is this call's own copy, so a check that replaces state->found during the download
  // does not change what is installed. The App is reached only through life, because it may be
  // gone before the work ends.
  rt::spawn([life, r, state, settings = std::move(settings), update = std::move(*update)]() {
    updater::Progress progress;
    progress.started = [life](std::optional<std::uint64_t> length) {
      // With an unknown length the page receives {"event":"Started","data":{"contentLength":null}}
      // and cannot work out a percentage.
      emit_progress(life, Json{{"event", "Started"}, {"data", {{"contentLength", length ? Json(*length) : Json()}}}});
    };
    progress.chunk = [life](std::size_t n) {
      emit_progress(life, Json{{"event", "Progress"}, {"data", {{"chunkLength", n}}}});
    };
    progress.finished = [life]() { emit_progress(life, Json{{"event", "Finished"}, {"data", Json::object()}}); };
    auto done = updater::download_and_install(settings, update, progress);
    {
      std::lock_guard lock(state->mutex);
      // Cleared on success and failure alike, and before the page is answered, so that a page
      // which retries or restarts as soon as it hears back is not refused by its own finished
      // install.
      state->installing = false;
    }
    if (done) {
      log::info(log::kShell, "Installed the launcher update {}", update.version);
      r.resolve(nullptr);
    } else {
      log::warn(log::kShell, "The launcher update {} was not installed: {}", update.version, done.error());
      r.reject(done.error());
    }
  });
}

// --- dialogs -----------------------------------------------------------------------

struct DialogCall {
  // Keeps the reply alive between showing a dialog and the user's choice. It is allocated when the
  // "response" signal is connected, and the response handler takes ownership and frees it.
  Reply reply;
  // Read only by on_file_response, where it holds the "multiple" choice: true answers with an
  // array, false with a single path.
  bool with_buttons = false;
};

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<DialogCall> call(static_cast<DialogCall*>(data));
  // OK and Yes give true. Cancel, No and closing the dialog, which GTK reports as a response of
  // its own, give false.
  call->reply.resolve(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void dialog_message(App&, Window& w, const Json& args, const Reply& r) {
  const std::string kind = text_arg(args, "kind", "info");
  // An unknown kind is shown as information, and unknown buttons below become a single OK, so a
  // misspelt argument still brings up a dialog.
  GtkMessageType type = kind == "error"     ? GTK_MESSAGE_ERROR
                        : kind == "warning" ? GTK_MESSAGE_WARNING
                                            : GTK_MESSAGE_INFO;
  const std::string buttons = text_arg(args, "buttons", "Ok");
  GtkButtonsType b = buttons == "OkCancel" ? GTK_BUTTONS_OK_CANCEL
                     : buttons == "YesNo"  ? GTK_BUTTONS_YES_NO
                                           : GTK_BUTTONS_OK;
  // The message goes in as an argument to "%s" because GTK treats this parameter as a printf
  // format; a "%" in the page's text would otherwise be read as a conversion.
  GtkWidget* d = gtk_message_dialog_new(w.widget ? GTK_WINDOW(w.widget) : nullptr, GTK_DIALOG_MODAL, type, b, "%s",
                                        text_arg(args, "message").c_str());
  gtk_window_set_title(GTK_WINDOW(d), text_arg(args, "title", w.config.title).c_str());
  g_signal_connect(d, "response", G_CALLBACK(on_message_response), (new DialogCall{r, true}));
  // Returns at once, without a nested main loop. The page's answer comes later, from
  // on_message_response.
  gtk_widget_show(d);
}

void on_file_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<DialogCall> call(static_cast<DialogCall*>(data));
  if (response != GTK_RESPONSE_ACCEPT) {
    // Cancelling is not an error: the page gets null.
    call->reply.resolve(nullptr);
  } else {
    Json out = Json::array();
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* f = files; f != nullptr; f = f->next) {
      out.push_back(static_cast<char*>(f->data));
      // GTK hands over both the list and its strings. Each name is freed once copied into the
      // JSON, and the list cells after the loop.
      g_free(f->data);
    }
    g_slist_free(files);
    // One chosen file "/tmp/a.txt" is answered as ["/tmp/a.txt"] with multiple selection and as
    // "/tmp/a.txt" without it. An empty selection gives [] or null.
    call->reply.resolve(call->with_buttons ? out : (out.empty() ? Json() : out.front()));
  }
  // A native dialog is a plain object, not a widget, so dropping the reference from its creation
  // takes the place of gtk_widget_destroy.
  g_object_unref(dialog);
}

void file_dialog(Window& w, const Json& args, const Reply& r, GtkFileChooserAction action) {
  // The two null labels leave the wording of the buttons to GTK. The reference returned here is
  // held until on_file_response gives it up, which keeps the dialog alive after this function
  // returns.
  GtkFileChooserNative* d = gtk_file_chooser_native_new(
      text_arg(args, "title").c_str(), w.widget ? GTK_WINDOW(w.widget) : nullptr, action, nullptr, nullptr);
  // value() throws when args is not an object, so that is tested first.
  const bool multiple = args.is_object() && args.value("multiple", false);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(d), multiple);
  if (auto dp = text_arg(args, "defaultPath"); !dp.empty())
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(d), dp.c_str());
  g_signal_connect(d, "response", G_CALLBACK(on_file_response), (new DialogCall{r, multiple}));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(d));
}

void dialog_open(App&, Window& w, const Json& args, const Reply& r) {
  const bool dir = args.is_object() && args.value("directory", false);
  file_dialog(w, args, r, dir ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN);
}
void dialog_save(App&, Window& w, const Json& args, const Reply& r) {
  file_dialog(w, args, r, GTK_FILE_CHOOSER_ACTION_SAVE);
}

// --- notifications -------------------------------------------------------------------

void notif_granted(App&, Window&, const Json&, const Reply& r) { r.resolve(true); }
// Serves the request as well as both state queries: no permission is asked of the user, and the
// answer is fixed.
void notif_state(App&, Window&, const Json&, const Reply& r) { r.resolve("granted"); }

void notif_show(App& app, Window&, const Json& args, const Reply& r) {
#ifdef B2_HAVE_LIBNOTIFY
  // libnotify must be initialised before a notification is shown, and once per process is enough.
  // The name given is the one the desktop shows as the sender.
  if (!notify_is_initted()) notify_init(app.spec.context.identity.product_name.c_str());
  NotifyNotification* n =
      notify_notification_new(text_arg(args, "title").c_str(), text_arg(args, "body").c_str(), nullptr);
  GError* err = nullptr;
  const bool ok = notify_notification_show(n, &err);
  // Drops only this program's handle; a notification already shown stays on the screen.
  g_object_unref(n);
  if (!ok) {
    // The text is copied out before g_error_free releases the message it comes from.
    std::string text = err != nullptr ? err->message : "unknown error";
    if (err != nullptr) g_error_free(err);
    return r.reject(fmt::format("cannot show the notification: {}", text));
  }
  r.resolve(nullptr);
#else
  (void)app;
  (void)args;
  r.reject("notifications are not available in this build");
#endif
}

// The table is built on the first call and then only read. Its keys are views of string literals,
// which live as long as the program. An operation exists for pages only if it is listed here, and
// several names may share one handler.
const std::map<std::string_view, Handler>& handlers() {
  static const std::map<std::string_view, Handler> kHandlers = {
      {"event|listen", ev_listen},
      {"event|unlisten", ev_unlisten},
      {"event|emit", ev_emit},
      {"event|emit_to", ev_emit_to},
      {"window|minimize", win_op<minimize>},
      {"window|close", win_op<close>},
      {"window|show", win_op<show>},
      {"window|set_focus", win_op<set_focus>},
      {"window|start_dragging", win_op<start_dragging>},
      {"window|internal_toggle_maximize", win_op<toggle_maximize>},
      {"window|scale_factor", win_scale},
      {"window|inner_size", win_inner_size},
      {"window|outer_size", win_inner_size},
      {"window|inner_position", win_position},
      {"window|outer_position", win_position},
      {"window|current_monitor", win_current_monitor},
      {"window|primary_monitor", win_primary_monitor},
      {"window|available_monitors", win_available_monitors},
      {"window|title", win_title},
      {"window|theme", win_theme},
      {"window|is_minimized", win_is_minimized},
      {"window|is_maximized", win_is_maximized},
      {"window|is_fullscreen", win_is_fullscreen},
      {"window|is_focused", win_is_focused},
      {"window|is_visible", win_is_visible},
      {"window|is_decorated", win_is_decorated},
      {"window|is_resizable", win_is_resizable},
      {"window|is_maximizable", win_is_maximizable},
      {"window|is_minimizable", win_is_minimizable},
      {"window|is_closable", win_is_closable},
      {"window|is_always_on_top", win_is_always_on_top},
      {"window|is_enabled", win_is_enabled},
      {"window|get_all_windows", win_all},
      {"webview|get_all_webviews", webview_all},
      {"app|version", app_version},
      {"app|name", app_name},
      {"app|identifier", app_identifier},
      {"app|shell_version", app_shell_version},
      {"app|bundle_type", app_bundle_type},
      {"log|log", log_log},
      {"shell|open", shell_open},
      {"process|exit", process_exit},
      {"process|restart", process_restart},
      {"dialog|message", dialog_message},
      {"dialog|open", dialog_open},
      {"dialog|save", dialog_save},
      {"notification|is_permission_granted", notif_granted},
      {"notification|request_permission", notif_state},
      {"notification|permission_state", notif_state},
      {"notification|check_permissions", notif_state},
      {"notification|show", notif_show},
      {"updater|check", updater_check},
      {"updater|download_and_install", updater_download_and_install},
      {"notification|notify", notif_show},
  };
  return kHandlers;
}

}  // namespace

// Looks the operation up by its full "facility|operation" name and runs it on the calling window.
// A handler must see that the reply is answered on every path, or the page waits for ever. Most
// answer before they return; the dialogs keep a copy of the reply in a DialogCall, and the updater
// operations keep one in their pool task.
void run_operation(App& app, Window& w, std::string_view op, const Json& args, Reply reply) {
  const auto& table = handlers();
  auto it = table.find(op);
  if (it == table.end()) {
    reply.reject(fmt::format("{} is not available in this shell", op));
    return;
  }
  it->second(app, w, args, reply);
}

}  // namespace b2::shell
