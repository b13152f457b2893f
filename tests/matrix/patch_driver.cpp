// b2-patch against mirrors of the caller's choosing: the b2-patch command
// itself (patch_cli, the whole of the installed program's work) with the
// three mirror bases taken from the command line and the waits shortened,
// so a runner can play faults against a loopback server in a child process
// that it may time, measure and kill.
//
//   b2-patch-loopback BASE1 BASE2 BASE3 GAME_FOLDER

#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include <spdlog/sinks/stdout_sinks.h>

#include "net/http_client.hpp"
#include "net/mirrors.hpp"
#include "patch_cli.hpp"
#include "platform/log.hpp"

int main(int argc, char** argv) {
  using std::chrono::milliseconds;
  if (argc != 5) {
    std::cerr << "usage: b2-patch-loopback BASE1 BASE2 BASE3 GAME_FOLDER\n";
    return 2;
  }
  b2::log::set_sinks({std::make_shared<spdlog::sinks::stderr_sink_mt>()});
  b2::net::test_hooks::set_mirror_bases({argv[1], argv[2], argv[3]});

  b2::patcher::PassSettings pass;
  pass.make_client = [] {
    auto s = b2::net::production_settings();
    s.resolve_with_doh = false;  // loopback literals only
    s.connect_timeout = milliseconds(1000);
    s.read_timeout = milliseconds(1000);
    return b2::net::build_http_client_with(s);
  };
  pass.manifest.pauses = {milliseconds(0), milliseconds(5), milliseconds(5), milliseconds(5)};
  pass.disk.pause_unit = milliseconds(1);
  pass.reporter.interval = milliseconds(50);
  pass.update.retry_pause = milliseconds(5);
  b2::patcher::PendingSettings pending;
  pending.make_client = pass.make_client;
  pending.manifest = pass.manifest;

  return b2::tools::patch_cli({argv[4]}, std::cout, std::cerr, pass, pending);
}
