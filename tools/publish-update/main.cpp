/*
 * Maps the outcome to an exit code: 2 with the usage on standard error for a bad command line, 1
 * when publishing fails, 0 for help or once the document's path is printed.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "publish_update.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto opt = b2::publish::parse_args(args);
  if (!opt) {
    std::fprintf(stderr, "b2-publish-update: %s\n%s", opt.error().c_str(), b2::publish::usage_text().c_str());
    return 2;
  }
  if (opt->help) {
    std::fputs(b2::publish::usage_text().c_str(), stdout);
    return 0;
  }
  auto doc = b2::publish::publish(*opt);
  if (!doc) {
    std::fprintf(stderr, "b2-publish-update: %s\n", doc.error().c_str());
    return 1;
  }
  std::printf("published %s\n", doc->c_str());
  return 0;
}
