// The yardstick: the least a WebKitGTK program needs to show a page whose
// script talks back, with the same window size and software rendering.
//
// Without an argument it shows a one-line page. With a page folder
// (`bench_startup_minimal <folder>`) it shows that page the plainest way: each
// file read from disk as it is asked for, and a stand-in for the shell's
// script interface whose every call is one message answered at once, so the
// program's own page can be timed without the shell around it.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "measure.hpp"

namespace {
double g_first = -1;
const char* g_page_dir = nullptr;

// The calls the page makes at start, answered as for an installed, current
// game that is not running; every other call gets null.
std::string answer_for(std::string_view call) {
  if (call.find("\"is_game_installed\"") != std::string_view::npos) return "true";
  if (call.find("\"is_game_running\"") != std::string_view::npos) return "false";
  if (call.find("\"has_pending_updates\"") != std::string_view::npos) return "false";
  if (call.find("\"app|version\"") != std::string_view::npos) return "\"1.2.1\"";
  return "null";
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
  const std::string answer = answer_for(text != nullptr ? text : "");
  g_free(text);
  JSCContext* ctx = jsc_context_new();
  JSCValue* v = jsc_value_new_string(ctx, answer.c_str());
  webkit_script_message_reply_return_value(reply, v);
  g_object_unref(v);
  g_object_unref(ctx);
  return TRUE;
}

constexpr char kInterface[] = R"JS((function () {
  var m = window.webkit.messageHandlers.m;
  function invoke(cmd, args) {
    return m.postMessage(JSON.stringify({ cmd: cmd, args: args || {} })).then(function (a) { return JSON.parse(a); });
  }
  window.__B2_INTERNALS__ = { invoke: invoke, dispatchEvent: function () {} };
  window.__B2__ = { event: { listen: function () { return Promise.resolve(function () {}); } } };
})();)JS";

const char* mime_of(std::string_view path) {
  struct Type {
    std::string_view ext, mime;
  };
  static constexpr Type kTypes[] = {{".html", "text/html"},    {".js", "text/javascript"}, {".css", "text/css"},
                                    {".svg", "image/svg+xml"}, {".png", "image/png"},      {".jpg", "image/jpeg"},
                                    {".woff2", "font/woff2"},  {".woff", "font/woff"},     {".webm", "video/webm"},
                                    {".mp4", "video/mp4"}};
  for (const auto& t : kTypes) {
    if (path.ends_with(t.ext)) return t.mime.data();
  }
  return "application/octet-stream";
}

void serve_from_disk(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  gchar* data = nullptr;
  gsize size = 0;
  GError* err = nullptr;
  if (path.find("..") != std::string::npos || !g_file_get_contents((g_page_dir + path).c_str(), &data, &size, &err)) {
    if (err == nullptr) err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not a page file");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(data, static_cast<gssize>(size), g_free);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_content_type(response, mime_of(path));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime_of(path));
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void on_load(WebKitWebView* view, WebKitLoadEvent e, gpointer) {
  if (e != WEBKIT_LOAD_FINISHED) return;
  g_timeout_add(
      b2::bench::kSettleMs,
      [](gpointer v) -> gboolean {
        b2::bench::read_first_paint(WEBKIT_WEB_VIEW(v), [](double paint) {
          b2::bench::report(g_page_dir != nullptr ? "minimal_page" : "minimal", g_first, paint);
          gtk_main_quit();
        });
        return G_SOURCE_REMOVE;
      },
      view);
}
}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc > 1) g_page_dir = argv[1];
  b2::bench::mark_first_message(g_first);
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(win), 1280, 720);
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  g_signal_connect(ucm, "script-message-with-reply-received::m", G_CALLBACK(on_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "m", nullptr);
  if (g_page_dir != nullptr) {
    WebKitUserScript* us = webkit_user_script_new(kInterface, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, us);
    webkit_user_script_unref(us);
    webkit_web_context_register_uri_scheme(webkit_web_context_get_default(), "bench", serve_from_disk, nullptr,
                                           nullptr);
  }
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", ucm, nullptr));
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
  gtk_container_add(GTK_CONTAINER(win), view);
  if (g_page_dir != nullptr) {
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bench://localhost/index.html");
  } else {
    webkit_web_view_load_html(
        WEBKIT_WEB_VIEW(view),
        "<!doctype html><p>minimal</p><script>window.webkit.messageHandlers.m.postMessage('x');</script>",
        "http://localhost/");
  }
  gtk_widget_show_all(win);
  gtk_main();
  return 0;
}
