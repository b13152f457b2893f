#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include <spdlog/sinks/stdout_sinks.h>

#include "patch_cli.hpp"
#include "platform/log.hpp"

int main(int argc, char** argv) {
  b2::tools::ignore_broken_pipes();
  // Standard output carries only the records and the result; the log goes
  // to standard error in the log line format.
  b2::log::set_sinks({std::make_shared<spdlog::sinks::stderr_sink_mt>()});
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return b2::tools::patch_cli(args, std::cout, std::cerr);
}
