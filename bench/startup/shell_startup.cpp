// The program's own start: the real context, the packed page and the shell,
// with the page's first message to the shell as the first script's mark. The
// back end answers as for an installed, current game that is not running.

#include <glib.h>

#include "config/app_config.hpp"
#include "config/embedded_assets.hpp"
#include "measure.hpp"
#include "shell/shell.hpp"

namespace {

double g_first = -1;

bool answer(b2::shell::App&, b2::shell::CommandCall& call) {
  using b2::shell::Json;
  if (call.name == "is_game_installed") {
    call.reply.resolve(true);
  } else if (call.name == "is_game_running" || call.name == "has_pending_updates") {
    call.reply.resolve(false);
  } else if (call.name == "get_app_version") {
    call.reply.resolve("1.2.1");
  } else {
    call.reply.resolve(Json());
  }
  return true;
}

}  // namespace

int main() {
  b2::bench::mark_first_message(g_first);
  b2::shell::AppSpec spec;
  spec.context = b2::config::build_app_context(b2::config::EMBEDDED_ASSETS);
  spec.data_dir = std::string(g_get_tmp_dir()) + "/b2-bench-startup";
  spec.dispatcher = answer;
  spec.on_ready = [](b2::shell::App& app) {
    g_timeout_add(
        b2::bench::kSettleMs,
        [](gpointer data) -> gboolean {
          auto& a = *static_cast<b2::shell::App*>(data);
          b2::bench::read_first_paint(b2::shell::native_view(*b2::shell::find_window(a, "main")), [&a](double paint) {
            b2::bench::report("shell", g_first, paint);
            b2::shell::quit(a, 0);
          });
          return G_SOURCE_REMOVE;
        },
        &app);
  };
  auto app = b2::shell::build(std::move(spec));
  if (!app) return 1;
  return b2::shell::run(**app);
}
