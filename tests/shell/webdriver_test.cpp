// The program driven through WebKitWebDriver the way a user drives it: the
// driver starts the launcher, finds the driven page's button, presses
// it, reads the page's answer and ends the session, which ends the program.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kit/mirror_server.hpp"
#include "kit/spawn.hpp"
#include "kit/webdriver.hpp"

extern char** environ;
namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The process whose executable is `exe` (the launcher the driver started).
pid_t process_of(const fs::path& exe) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code link_ec;
    if (fs::read_symlink(entry.path() / "exe", link_ec) == exe) return static_cast<pid_t>(std::stol(name));
  }
  return -1;
}

bool running(pid_t pid) {
  // A zombie still has its /proc entry; its exe link is gone.
  std::error_code ec;
  return fs::exists(fs::path("/proc") / std::to_string(pid) / "exe", ec) &&
         !fs::read_symlink(fs::path("/proc") / std::to_string(pid) / "exe", ec).empty();
}

// A child process ended with the test, whatever way the test ends.
struct Child {
  pid_t pid = -1;
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { stop(); }
  void stop() {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
};

using Answer = b2::test::WebDriverAnswer;

// WebKitWebDriver on a loopback port, with the launcher installed in a
// folder of its own and its own home and XDG folders.
struct Driver {
  b2::test::TempDir tmp;
  fs::path exe = tmp.path() / "game" / "Brimholt2";
  fs::path home = tmp.path() / "home";
  std::vector<std::string> env;
  b2::test::WebDriverClient client;
  Child driver;  // last: stopped first

  explicit Driver(const char* program = B2_DRIVEN_APP) {
    fs::create_directories(exe.parent_path());
    fs::create_directories(home);
    fs::create_directories(tmp.path() / "run");
    fs::permissions(tmp.path() / "run", fs::perms::owner_all, fs::perm_options::replace);
    fs::copy_file(program, exe);
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string v = *e;
      if (v.starts_with("HOME=") || v.starts_with("XDG_") || v.starts_with("WEBKIT_INSPECTOR")) continue;
      env.push_back(v);
    }
    env.push_back("HOME=" + home.string());
    env.push_back("XDG_DATA_HOME=" + (home / "share").string());
    env.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
    env.push_back("XDG_CACHE_HOME=" + (home / "cache").string());
    env.push_back("XDG_RUNTIME_DIR=" + (tmp.path() / "run").string());
    // A port picked free can be taken before the driver binds it: try again.
    for (int attempt = 0; attempt < 5 && driver.pid < 0; ++attempt) {
      client.port = b2::test::free_loopback_port();
      driver.pid = b2::test::spawn_child(
          {B2_WEBKIT_WEBDRIVER, "--host=127.0.0.1", "--port=" + std::to_string(client.port)}, env);
      bool exited = false;
      const bool up = client.wait_ready(
          [&] {
            if (::waitpid(driver.pid, nullptr, WNOHANG) == driver.pid) exited = true;
            return !exited;
          },
          std::chrono::seconds(10));
      if (exited) {
        driver.pid = -1;
      } else if (!up) {
        driver.stop();
      }
    }
  }

  Answer call(const std::string& method, const std::string& path, const Json& body = nullptr) {
    return client.call(method, path, body);
  }
};

struct Session {
  Driver& driver;
  std::string id;

  Json value(const std::string& method, const std::string& path, const Json& body = nullptr) {
    Answer a = driver.call(method, "/session/" + id + path, body);
    EXPECT_EQ(a.status, 200) << method << " " << path << ": " << a.body.dump();
    return a.body.contains("value") ? a.body["value"] : Json();
  }

  std::string element(const std::string& css) {
    const Json e = value("POST", "/element", {{"using", "css selector"}, {"value", css}});
    return b2::test::element_id(e);
  }

  std::string text(const std::string& element_id) {
    const Json t = value("GET", "/element/" + element_id + "/text");
    return t.is_string() ? t.get<std::string>() : std::string();
  }
};

Answer create_session(Driver& driver) { return driver.client.new_session(driver.exe); }

TEST(WebDriver, PressingTheButtonAsksTheBackEndAndEndingTheSessionEndsTheProgram) {
  Driver driver;
  ASSERT_GT(driver.driver.pid, 0) << "WebKitWebDriver did not start";

  Answer created = create_session(driver);
  ASSERT_EQ(created.status, 200) << created.body.dump();
  const Json value = created.body.value("value", Json::object());
  ASSERT_TRUE(value.is_object() && value.contains("capabilities")) << created.body.dump();
  EXPECT_EQ(value["capabilities"].value("browserName", ""), "Brimholt2");
  EXPECT_EQ(value["capabilities"].value("browserVersion", ""), "1.2.1");
  Session s{driver, value.value("sessionId", "")};
  ASSERT_FALSE(s.id.empty());

  const pid_t program = process_of(driver.exe);
  EXPECT_GT(program, 0) << "the launcher the driver started is not running";

  EXPECT_EQ(s.value("GET", "/url"), "brimholt2://localhost/index.html");
  EXPECT_EQ(s.value("GET", "/title"), "Brimholt2");
  const Json rect = s.value("GET", "/window/rect");
  ASSERT_TRUE(rect.is_object()) << rect.dump();
  EXPECT_EQ(rect.value("width", 0), 1280);
  EXPECT_EQ(rect.value("height", 0), 720);

  // The page called the back end once by itself when it loaded.
  const std::string status = s.element("#status");
  ASSERT_FALSE(status.empty());
  EXPECT_TRUE(wait_for([&] { return s.text(status) == "back end 1.2.1"; })) << s.text(status);

  const std::string answer = s.element("#answer");
  const std::string ask = s.element("#ask");
  ASSERT_FALSE(answer.empty());
  ASSERT_FALSE(ask.empty());
  EXPECT_EQ(s.text(answer), "");
  EXPECT_EQ(s.text(ask), "Ask the back end");
  s.value("POST", "/element/" + ask + "/click", Json::object());
  EXPECT_TRUE(wait_for([&] { return s.text(answer) == "1.2.1"; })) << s.text(answer);

  // Ending the session closes the window, and the program ends by itself.
  Answer deleted = driver.client.delete_session(s.id);
  EXPECT_EQ(deleted.status, 200) << deleted.body.dump();
  EXPECT_TRUE(deleted.body.contains("value") && deleted.body["value"].is_null()) << deleted.body.dump();
  if (program > 0) {
    EXPECT_TRUE(wait_for([&] { return !running(program); })) << "the launcher still runs";
  }
  const std::string log = b2::test::read_file(driver.exe.parent_path() / "patcher.log");
  EXPECT_NE(log.find("The automation session closed window main"), std::string::npos) << log;
}

#ifdef B2_PROGRAM
// The program itself, as it is built, with its own page and back end: the
// page's header, news carousel and status bar are on screen, with START.
TEST(WebDriver, TheProgramShowsItsHeaderNewsAndStatusBar) {
  Driver driver(B2_PROGRAM);
  ASSERT_GT(driver.driver.pid, 0) << "WebKitWebDriver did not start";
  Answer created = create_session(driver);
  ASSERT_EQ(created.status, 200) << created.body.dump();
  Session s{driver, created.body.value("value", Json::object()).value("sessionId", "")};
  ASSERT_FALSE(s.id.empty());

  for (const char* css : {".b2-top", ".b2-news", ".b2-bottom", ".b2-start"}) {
    std::string id;
    // The page draws its parts once its script has run.
    EXPECT_TRUE(wait_for([&] {
      const Answer a =
          driver.call("POST", "/session/" + s.id + "/element", {{"using", "css selector"}, {"value", css}});
      if (a.status == 200 && a.body.contains("value")) id = b2::test::element_id(a.body["value"]);
      return !id.empty();
    })) << css
        << " is missing";
    if (id.empty()) continue;
    EXPECT_EQ(s.value("GET", "/element/" + id + "/displayed"), true) << css;
    const Json rect = s.value("GET", "/element/" + id + "/rect");
    EXPECT_GT(rect.value("width", 0.0), 0) << css << " " << rect.dump();
    EXPECT_GT(rect.value("height", 0.0), 0) << css << " " << rect.dump();
    if (std::string_view(css) == ".b2-start") {
      EXPECT_FALSE(s.text(id).empty());
    }
  }
  Answer deleted = driver.client.delete_session(s.id);
  EXPECT_EQ(deleted.status, 200) << deleted.body.dump();
}
#endif

}  // namespace
