#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include <spdlog/sinks/stdout_sinks.h>

#include "patch_cli.hpp"
#include "platform/log.hpp"
#include "platform/path_text.hpp"

int main(int argc, char** argv) {
  b2::tools::ignore_broken_pipes();
  // Standard output carries only the records and the result; the log goes
  // to standard error in the log line format.
  b2::log::set_sinks({std::make_shared<spdlog::sinks::stderr_sink_mt>()});
  const std::vector<std::string> args = b2::platform::program_arguments(argc, argv);
  return b2::tools::patch_cli(args, std::cout, std::cerr);
}
