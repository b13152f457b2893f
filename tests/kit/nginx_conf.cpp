/*
 * Fills in an nginx configuration template and hands it back as text. Each mark is replaced
 * throughout the text in a pass of its own, and a pass sees what the earlier ones inserted, so the
 * order of the passes matters.
 */
#include "kit/nginx_conf.hpp"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string_view>

namespace b2::test {
namespace {

// The master, when it runs as root, hands requests to workers of the user
// named here; naming ourselves keeps the served folder readable.
std::string user_line() {
  if (::geteuid() != 0) return "";
  const passwd* pw = ::getpwuid(::geteuid());
  const group* gr = ::getgrgid(::getegid());
  if (!pw || !gr) return "";
  return std::string("user ") + pw->pw_name + " " + gr->gr_name + ";";
}

void replace_all(std::string& text, std::string_view name, const std::string& value) {
  // The search resumes behind the inserted value, so a value that contains its own mark cannot
  // loop for ever.
  for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size())) {
    text.replace(at, name.size(), value);
  }
}

}  // namespace

std::string nginx_config(const NginxConfig& c) {
  std::ifstream in(B2_NGINX_CONF_TEMPLATE);
  if (!in) throw std::runtime_error("cannot read " B2_NGINX_CONF_TEMPLATE);
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const std::string dir = std::filesystem::absolute(c.dir).string();
  replace_all(text, "@WORKERS@", std::to_string(c.workers));
  replace_all(text, "@USER@", user_line());
  replace_all(text, "@ACCESS_LOG@", c.access_log.empty() ? dir + "/access.log" : c.access_log);
  // The http text and the log path may hold @DIR@ themselves: that pass has to stay last, or their
  // marks would be left unfilled.
  replace_all(text, "@HTTP@", c.http);
  replace_all(text, "@DIR@", dir);
  return text;
}

}  // namespace b2::test
