// The program's entry. Start-up (folders, logging, single instance) is not
// wired yet: this builds the context and runs the shell with a dispatcher
// that answers "get_app_version" only.
#include <cstdio>

#include "config/app_config.hpp"
#include "config/embedded_assets.hpp"
#include "shell/shell.hpp"

int main() {
  b2::shell::AppSpec spec;
  spec.context = b2::config::build_app_context(b2::config::EMBEDDED_ASSETS);
  spec.dispatcher = [](b2::shell::App&, b2::shell::CommandCall& call) {
    if (call.name != "get_app_version") return false;
    call.reply.resolve("1.2.1");
    return true;
  };
  auto app = b2::shell::build(std::move(spec));
  if (!app) {
    std::fprintf(stderr, "error while running Brimholt2: %s\n", app.error().c_str());
    return 101;
  }
  return b2::shell::run(**app);
}
