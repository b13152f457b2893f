// The program's own start: the real context, the packed page and the shell,
// with the first command call of the page's first script as the mark.

#include <glib.h>

#include "config/app_config.hpp"
#include "config/embedded_assets.hpp"
#include "measure.hpp"
#include "shell/shell.hpp"

int main() {
  static double first = -1;
  b2::shell::AppSpec spec;
  spec.context = b2::config::build_app_context(b2::config::EMBEDDED_ASSETS);
  spec.data_dir = std::string(g_get_tmp_dir()) + "/b2-bench-startup";
  spec.dispatcher = [](b2::shell::App&, b2::shell::CommandCall& call) {
    if (first < 0) first = b2::bench::ms_since_exec();
    call.reply.resolve("1.2.1");
    return true;
  };
  spec.on_ready = [](b2::shell::App& app) {
    g_timeout_add(500, [](gpointer data) -> gboolean {
      b2::bench::report("shell", first);
      b2::shell::quit(*static_cast<b2::shell::App*>(data), 0);
      return G_SOURCE_REMOVE;
    }, &app);
  };
  auto app = b2::shell::build(std::move(spec));
  if (!app) return 1;
  return b2::shell::run(**app);
}
