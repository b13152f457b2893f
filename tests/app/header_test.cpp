#include "app/header.hpp"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "kit/log_capture.hpp"
#include "platform/os_info.hpp"

using b2::app::header_lines;
using b2::app::HeaderInfo;
using b2::app::redact_proxy;

namespace {

// What the header says of the system the tests run on.
#ifdef _WIN32
constexpr const char* kFamily = "Windows";
#else
constexpr const char* kFamily = "Linux";
#endif
const std::string kBuildArch = sizeof(void*) == 8 ? "x86_64" : "x86";

void set_env(const char* name, const char* value) {
#ifdef _WIN32
  // An empty value removes the variable, as unsetenv does.
  ::_putenv_s(name, value != nullptr ? value : "");
#else
  if (value != nullptr)
    ::setenv(name, value, 1);
  else
    ::unsetenv(name);
#endif
}

HeaderInfo sample() {
  HeaderInfo h;
  h.exe_dir = "/opt/b2";
  h.client_path = "/opt/b2/app";
  h.arch = "x86_64";
  h.pointer_bits = 64;
  h.os_name = "Debian GNU/Linux 12 (bookworm)";
  h.kernel = "6.1.0-18-amd64";
  h.mirrors = {"http://127.0.0.1:1/m1/", "http://127.0.0.1:1/m2/", "http://127.0.0.1:1/m3/"};
  return h;
}

const std::string kRule(60, '=');

TEST(Header, WithoutProxiesHasTwelveLinesRuleToRule) {
  auto lines = header_lines(sample());
  std::vector<std::string> want = {
      kRule,
      "Brimholt2 Launcher v1.2.1 starting",
      "Exe directory : /opt/b2",
      "Game/log dir  : /opt/b2/app",
      "Build target  : x86_64 (64-bit)",
      std::string("OS            : ") + kFamily + " Debian GNU/Linux 12 (bookworm)",
      "Kernel        : 6.1.0-18-amd64",
      "Patch mirrors : 3 configured",
      "  mirror 1: http://127.0.0.1:1/m1/",
      "  mirror 2: http://127.0.0.1:1/m2/",
      "  mirror 3: http://127.0.0.1:1/m3/",
      kRule,
  };
  EXPECT_EQ(lines, want);
}

TEST(Header, UnknownSystemValues) {
  auto h = sample();
  h.os_name.reset();
  h.kernel.reset();
  auto lines = header_lines(h);
  EXPECT_EQ(lines[5], std::string("OS            : ") + kFamily + " Unknown");
  EXPECT_EQ(lines[6], "Kernel        : Unknown");
}

TEST(Header, ProxyLinesComeAfterTheMirrorsInTheirOrderAndInvalidOnesAreLeftOut) {
  auto h = sample();
  h.proxies = {{"HTTPS_PROXY", "http://proxy:3128"}, {"ALL_PROXY", "\xff\xfe"}, {"NO_PROXY", "localhost,127.0.0.1"}};
  auto lines = header_lines(h);
  ASSERT_EQ(lines.size(), 14u);
  EXPECT_EQ(lines[11], "env HTTPS_PROXY=http://proxy:3128");
  EXPECT_EQ(lines[12], "env NO_PROXY=localhost,127.0.0.1");
  EXPECT_EQ(lines[13], kRule);
}

TEST(Header, PasswordsNeverAppearInTheLog) {
  auto h = sample();
  h.proxies = {{"HTTP_PROXY", "http://user:s3cret@proxy:3128"}};
  auto lines = header_lines(h);
  EXPECT_EQ(lines[11], "env HTTP_PROXY=http://user:****@proxy:3128");
}

struct RedactCase {
  std::string in;
  std::string out;
};
class Redact : public ::testing::TestWithParam<RedactCase> {};
TEST_P(Redact, HidesEverythingAfterTheUserName) { EXPECT_EQ(redact_proxy(GetParam().in), GetParam().out); }
INSTANTIATE_TEST_SUITE_P(Cases, Redact,
                         ::testing::Values(RedactCase{"http://proxy:3128", "http://proxy:3128"},
                                           RedactCase{"http://user:pw@host:3128", "http://user:****@host:3128"},
                                           RedactCase{"socks5h://u:p@h:1080/", "socks5h://u:****@h:1080/"},
                                           RedactCase{"http://user:p@ss:w@rd@host:3128", "http://user:****@host:3128"},
                                           RedactCase{"http://user:pa/ss@host", "http://user:****@host"},
                                           RedactCase{"http://token@host:8080", "http://****@host:8080"},
                                           RedactCase{"user:pw@host:3128", "user:****@host:3128"},
                                           RedactCase{"http://:pw@host", "http://:****@host"},
                                           RedactCase{"localhost,.example.com", "localhost,.example.com"},
                                           RedactCase{"", ""}));

TEST(Header, FolderBytesThatAreNotTextShowAsReplacementCharacters) {
  auto h = sample();
  h.exe_dir =
      "/opt/b\xff"
      "2";
  h.client_path = "/opt/\xc3\xa9t\xc3/app";  // a whole letter, then a cut one
  auto lines = header_lines(h);
  EXPECT_EQ(lines[2],
            "Exe directory : /opt/b\xef\xbf\xbd"
            "2");
  EXPECT_EQ(lines[3], "Game/log dir  : /opt/\xc3\xa9t\xef\xbf\xbd/app");
  EXPECT_EQ(b2::app::utf8_or_replacement("ok \xf0\x9f\x98\x80"), "ok \xf0\x9f\x98\x80");
}

TEST(Header, Utf8Check) {
  EXPECT_TRUE(b2::app::is_valid_utf8("plain"));
  EXPECT_TRUE(b2::app::is_valid_utf8("\xc3\xa9t\xc3\xa9 \xf0\x9f\x98\x80"));
  EXPECT_FALSE(b2::app::is_valid_utf8("\xc3"));
  EXPECT_FALSE(b2::app::is_valid_utf8("\xed\xa0\x80"));  // a surrogate
  EXPECT_FALSE(b2::app::is_valid_utf8("\xc0\xaf"));      // overlong
}

TEST(Header, CollectedFromTheSystemAndWrittenAsAppLibRecords) {
  set_env("HTTPS_PROXY", "http://a:b@127.0.0.1:9");
  set_env("HTTP_PROXY", nullptr);
  set_env("ALL_PROXY", nullptr);
  set_env("NO_PROXY", nullptr);
  auto h = b2::app::collect_header_info("/e", "/e/app");
  set_env("HTTPS_PROXY", nullptr);
  EXPECT_EQ(h.arch, kBuildArch);
  EXPECT_EQ(h.pointer_bits, static_cast<int>(sizeof(void*) * 8));
  EXPECT_EQ(h.mirrors.size(), 3u);
  EXPECT_TRUE(h.kernel.has_value());
  ASSERT_EQ(h.proxies.size(), 1u);

  std::string text;
  {
    b2::test::LogCapture logs;
    b2::app::write_startup_header(h);
    text = logs.text();
  }
  EXPECT_NE(text.find("[app_lib][INFO] Brimholt2 Launcher v1.2.1 starting\n"), std::string::npos);
  EXPECT_NE(text.find("[app_lib][INFO] env HTTPS_PROXY=http://a:****@127.0.0.1:9\n"), std::string::npos);
  EXPECT_EQ(text.find(":b@"), std::string::npos);
}

TEST(OsRelease, PrettyNameIsUnquoted) {
  EXPECT_EQ(b2::platform::pretty_name_from_os_release("NAME=x\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"),
            "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(b2::platform::pretty_name_from_os_release("PRETTY_NAME=Plain\n"), "Plain");
  EXPECT_EQ(b2::platform::pretty_name_from_os_release("NAME=x\n"), std::nullopt);
}

}  // namespace
