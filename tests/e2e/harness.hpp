// The end-to-end harness: everything a player's machine has, started on
// loopback inside the test's own network namespace (so the build's fixed
// mirror ports are free for every test at once): an X screen, a window
// manager and a compositor where asked, nginx serving a generated game as the
// three mirrors, the launcher installed by `cmake --install`, and
// WebKitWebDriver driving it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kit/mirror_server.hpp"
#include "kit/webdriver.hpp"

namespace b2::e2e {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

// Polls `done` every 20 ms until it holds or `limit` has passed.
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit);

// The test's environment without the variables each player gets anew.
std::vector<std::string> clean_environment();

// A started process, ended (SIGTERM, then SIGKILL after a grace time) when
// the object goes, whichever way the test ends.
struct Process {
  pid_t pid = -1;
  Process() = default;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  Process(Process&& o) noexcept : pid(o.pid) { o.pid = -1; }
  Process& operator=(Process&& o) noexcept {
    if (this != &o) {
      stop();
      pid = o.pid;
      o.pid = -1;
    }
    return *this;
  }
  ~Process() { stop(); }
  bool running();
  // The exit status (as waitpid gives it) once ended within `limit`, else -1.
  int wait_exit(std::chrono::milliseconds limit);
  void stop();
};

// Starts args[0] (a path) with `env`; stdout and stderr go to `log` when given.
Process spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, const fs::path& log = {});
// Runs to its end; the exit code, or -1 when it could not start or was killed.
int run(const std::vector<std::string>& args, const std::vector<std::string>& env, const fs::path& log);

// Whether a process runs the program `exe` (the launcher a session started).
bool program_running(const fs::path& exe);
// Ends every process of `exe` (TERM, then KILL after a grace time): a
// launcher that restarted itself outside the driver's session.
void stop_program(const fs::path& exe);

// Moves this process into a network namespace of its own with loopback up.
// Returns an empty text, or why it failed.
std::string isolate_network();

// An X screen of the given size (Xvfb picks its display number itself),
// optionally with openbox and xcompmgr on it.
struct Screen {
  Process xvfb, wm, compositor;
  std::string display;  // ":N"
  static std::unique_ptr<Screen> start(int width, int height, bool window_manager, bool compositing);
};

// nginx on the build's mirror bases (loopback ports, inside the namespace),
// each base serving the same published tree. Each mirror can be made to
// answer 503 or to send slowly, as a player's bad connection would.
enum class MirrorState { up, down, slow };
struct Mirrors {
  b2::test::TempDir dir;
  fs::path tree;  // the published mirror folder every base serves
  Process nginx;
  std::vector<std::string> bases;
  ~Mirrors();
  static std::unique_ptr<Mirrors> start(const fs::path& tree);
  void set(int mirror, MirrorState state);  // mirror 1..3; reloads nginx and waits until it answers so
  void set_all(MirrorState state);
  std::string access_log() const;
  // Requests whose path starts with `prefix` (e.g. "/m2/files/").
  std::size_t requests_to(const std::string& prefix) const;

 private:
  void write_state(int mirror, MirrorState state);
  void reload_and_wait(int mirror, MirrorState state);
  std::map<int, MirrorState> states_;
};

// A generated game with the suite's stand-in client as Brimholt2.exe and
// config.exe, published into a mirror tree.
struct GameRelease {
  int files = 60;
  std::uint64_t size = 6 * 1024 * 1024;
  int seed = 1;
  std::string news;  // news.json text; empty publishes none
  std::vector<std::string> no_zst;
  // Makes game/ and publishes it into `tree` (both replaced).
  static void publish(const GameRelease& release, const fs::path& work, const fs::path& tree);
};

// Every manifest entry exists in `folder` with its size and XXH3 hash; the
// first difference, or an empty text.
std::string folder_differs_from_manifest(const fs::path& folder, const fs::path& manifest);

// The launcher installed for one player: its own home, XDG folders, runtime
// folder and a system-browser stand-in that records the links it is given.
struct Player {
  b2::test::TempDir tmp;
  fs::path home, install, game, browser_log;
  std::vector<std::string> env;
  std::string display;
  explicit Player(const std::string& display);
  // `cmake --install` of the build into `install`; an empty text or the log.
  std::string install_launcher();
  std::vector<std::string> stand_in_starts(const std::string& program) const;  // pids, from standin.log
  void stop_stand_ins();
  std::vector<std::string> browser_links() const;
};

using Answer = b2::test::WebDriverAnswer;

// WebKitWebDriver on a free loopback port with the player's environment.
struct Driver {
  b2::test::WebDriverClient client;
  Process process;  // after the client: ended first
  explicit Driver(const std::vector<std::string>& env);
  Answer call(const std::string& method, const std::string& path, const Json& body = nullptr) {
    return client.call(method, path, body);
  }
};

// One WebDriver session: the launcher started by the driver.
struct Session {
  Driver& driver;
  std::string id;
  fs::path shots;
  int shot_number = 0;
  std::string last_error;  // of the last call the driver refused
  std::string display;     // screenshots of this X screen; empty: WebKit's own
  Session(Driver& driver, const fs::path& exe, const fs::path& shots);
  ~Session();
  bool ok() const { return !id.empty(); }
  void end();

  Json value(const std::string& method, const std::string& path, const Json& body = nullptr);
  std::string find(const std::string& css);  // empty when none
  std::string find_xpath(const std::string& xpath);
  std::vector<std::string> find_all(const std::string& css);
  // The first element of `css` whose rendered text is `text` (e.g. a button).
  std::string find_by_text(const std::string& css, const std::string& text);
  std::string text(const std::string& element);
  std::string attribute(const std::string& element, const std::string& name);
  bool enabled(const std::string& element);
  Json rect(const std::string& element);
  void click(const std::string& element);
  void ctrl_click(const std::string& element);
  void hover(const std::string& element);  // the pointer rests over it
  void press_key(const std::string& key);  // a WebDriver key code such as "\uE00C" (Escape)
  std::string page_text();                 // what the window shows, as text
  std::string url();
  // Waits until what the window shows contains every one of `texts`.
  bool wait_text(const std::vector<std::string>& texts, std::chrono::milliseconds limit = 30s);
  bool wait_text_gone(const std::string& text, std::chrono::milliseconds limit = 30s);
  // Saves a screenshot of the window as shots/NN-name.png; its path.
  fs::path screenshot(const std::string& name);
};

}  // namespace b2::e2e
