#pragma once

// The loopback nginx configuration, filled in from tests/kit/nginx.conf.in,
// the template that the demo and the benchmarks fill in too.

#include <filesystem>
#include <string>

namespace b2::test {

// dir fills @DIR@, workers @WORKERS@, access_log @ACCESS_LOG@, http @HTTP@;
// @USER@ names our own account for the workers when we run as root.
struct NginxConfig {
  std::filesystem::path dir;  // pid, logs and temporary folders
  int workers = 2;
  std::string access_log;  // a path, or "off"; empty: dir/access.log
  std::string http;        // the servers, inside the http block
};

std::string nginx_config(const NginxConfig& c);

}  // namespace b2::test
