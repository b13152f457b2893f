// The program driven through WebKitWebDriver the way a user drives it: the
// driver starts the launcher, finds the driven page's button, presses
// it, reads the page's answer and ends the session, which ends the program.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kit/mirror_server.hpp"

extern char** environ;
namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

constexpr std::string_view kElementKey = "element-6066-11e4-a52e-4f735466cecf";

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::uint16_t free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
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

struct Answer {
  long status = 0;
  Json body;
};

// WebKitWebDriver on a loopback port, with the launcher installed in a
// folder of its own and its own home and XDG folders.
struct Driver {
  b2::test::TempDir tmp;
  fs::path exe = tmp.path() / "game" / "Brimholt2";
  fs::path home = tmp.path() / "home";
  std::vector<std::string> env;
  std::uint16_t port = 0;
  CURL* curl = curl_easy_init();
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
      port = free_loopback_port();
      driver.pid = spawn({B2_WEBKIT_WEBDRIVER, "--host=127.0.0.1", "--port=" + std::to_string(port)}, env);
      bool exited = false;
      const bool up = wait_for(
          [&] {
            if (::waitpid(driver.pid, nullptr, WNOHANG) == driver.pid) exited = true;
            if (exited) return true;
            const Json v = call("GET", "/status").body.value("value", Json());
            return v.is_object() && v.value("ready", false);
          },
          std::chrono::seconds(10));
      if (exited) {
        driver.pid = -1;
      } else if (!up) {
        driver.stop();
      }
    }
  }

  ~Driver() { curl_easy_cleanup(curl); }

  Answer call(const std::string& method, const std::string& path, const Json& body = nullptr) {
    Answer out;
    std::string received;
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
    const std::string text = body.is_null() ? std::string() : body.dump();
    curl_easy_reset(curl);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json; charset=utf-8");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (method == "POST") {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, text.c_str());
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(text.size()));
    }
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &received);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* p, size_t, size_t n, void* s) -> size_t {
      static_cast<std::string*>(s)->append(p, n);
      return n;
    });
    if (curl_easy_perform(curl) == CURLE_OK) {
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &out.status);
      out.body = Json::parse(received, nullptr, false);
    }
    curl_slist_free_all(headers);
    if (!out.body.is_object()) out.body = Json::object();
    return out;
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
    return e.is_object() ? e.value(std::string(kElementKey), std::string()) : std::string();
  }

  std::string text(const std::string& element_id) {
    const Json t = value("GET", "/element/" + element_id + "/text");
    return t.is_string() ? t.get<std::string>() : std::string();
  }
};

Answer create_session(Driver& driver) {
  const Json caps = {{"capabilities",
                      {{"alwaysMatch",
                        {{"webkitgtk:browserOptions", {{"binary", driver.exe.string()}, {"args", Json::array()}}}}}}}};
  return driver.call("POST", "/session", caps);
}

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
  Answer deleted = driver.call("DELETE", "/session/" + s.id);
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
      const Answer a = driver.call("POST", "/session/" + s.id + "/element", {{"using", "css selector"}, {"value", css}});
      if (a.status == 200 && a.body.contains("value")) id = a.body["value"].value(std::string(kElementKey), std::string());
      return !id.empty();
    })) << css << " is missing";
    if (id.empty()) continue;
    EXPECT_EQ(s.value("GET", "/element/" + id + "/displayed"), true) << css;
    const Json rect = s.value("GET", "/element/" + id + "/rect");
    EXPECT_GT(rect.value("width", 0.0), 0) << css << " " << rect.dump();
    EXPECT_GT(rect.value("height", 0.0), 0) << css << " " << rect.dump();
    if (std::string_view(css) == ".b2-start") {
      EXPECT_FALSE(s.text(id).empty());
    }
  }
  Answer deleted = driver.call("DELETE", "/session/" + s.id);
  EXPECT_EQ(deleted.status, 200) << deleted.body.dump();
}
#endif

}  // namespace
