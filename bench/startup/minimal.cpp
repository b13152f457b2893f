// The yardstick: the least a WebKitGTK program needs to show a page whose
// script talks back, with the same window size and software rendering.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "measure.hpp"

namespace {
double g_first = -1;

gboolean on_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply* reply, gpointer) {
  JSCContext* ctx = jsc_context_new();
  JSCValue* v = jsc_value_new_string(ctx, "ok");
  webkit_script_message_reply_return_value(reply, v);
  g_object_unref(v);
  g_object_unref(ctx);
  return TRUE;
}

void on_load(WebKitWebView* view, WebKitLoadEvent e, gpointer) {
  if (e != WEBKIT_LOAD_FINISHED) return;
  g_timeout_add(b2::bench::kSettleMs, [](gpointer v) -> gboolean {
    b2::bench::read_first_paint(WEBKIT_WEB_VIEW(v), [](double paint) {
      b2::bench::report("minimal", g_first, paint);
      gtk_main_quit();
    });
    return G_SOURCE_REMOVE;
  }, view);
}
}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  b2::bench::mark_first_message(g_first);
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(win), 1280, 720);
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  g_signal_connect(ucm, "script-message-with-reply-received::m", G_CALLBACK(on_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "m", nullptr);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", ucm, nullptr));
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
  gtk_container_add(GTK_CONTAINER(win), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                            "<!doctype html><p>minimal</p><script>window.webkit.messageHandlers.m.postMessage('x');</script>",
                            "http://localhost/");
  gtk_widget_show_all(win);
  gtk_main();
  return 0;
}
