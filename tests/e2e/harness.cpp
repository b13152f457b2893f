/*
 * Sets up the surroundings of a test run and then drives a launcher through them. Child programs
 * are held in Process, whose pid is the state the rest depends on: above zero there is a child
 * still to end, -1 means there is none. isolate_network() has to come before whatever should share
 * the private loopback, because children inherit the namespace they are started in.
 * GameRelease::publish fills a tree, Mirrors serves it, a Player's env goes to Driver, and Session
 * sends its commands through that Driver. Waiting is polling through wait_for; failures come back
 * as an empty value, a null pointer or an error text, while mirrors and publishing throw.
 */
#include "harness.hpp"

#include "kit/nginx_conf.hpp"
#include "kit/spawn.hpp"
#include "kit/xvfb.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xxhash.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <curl/curl.h>

extern char** environ;

namespace b2::e2e {
namespace {

// Replaces the whole file, making missing parent folders first. The stream is flushed and closed
// on return, so a program started on the file right afterwards reads the full text.
void write_text(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// "http://127.0.0.1:18080/m1/" -> port 18080, path "/m1/".
struct Base {
  std::uint16_t port = 80;
  std::string path;
};
Base parse_base(const std::string& url) {
  static const std::regex re(R"(^http://127\.0\.0\.1(?::(\d+))?(/.*)$)");
  std::smatch m;
  Base b;
  if (std::regex_match(url, m, re)) {
    if (m[1].matched) b.port = static_cast<std::uint16_t>(std::stoi(m[1].str()));
    b.path = m[2].str();
  }
  return b;
}

// Empty parts are dropped, so "a||b|" split at '|' gives just "a" and "b", and an empty text gives
// no parts.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::stringstream in(s);
  for (std::string part; std::getline(in, part, sep);) {
    if (!part.empty()) out.push_back(part);
  }
  return out;
}

}  // namespace

// The condition is tested before the clock, so it runs at least once even with a limit of zero,
// and a condition that comes true late still counts. The limit is not checked while done() itself
// runs, so a slow condition can overrun it.
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::vector<std::string> clean_environment() {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string v = *e;
    // Callers append their own HOME, DISPLAY and so on at the end of this list. An inherited entry
    // left in front of them could win, since a lookup commonly takes the first match. "XDG_" has
    // no equals sign because the whole family goes, while "HOME=" takes that one variable only.
    if (v.starts_with("HOME=") || v.starts_with("XDG_") || v.starts_with("WEBKIT_INSPECTOR") ||
        v.starts_with("DISPLAY=") || v.starts_with("BROWSER=") || v.starts_with("B2_TEST")) {
      continue;
    }
    env.push_back(v);
  }
  return env;
}

// Asking also reaps: with WNOHANG waitpid gives 0 while the child lives and its pid once it has
// ended. From then on the kernel may give the number to another process, so pid is cleared and a
// later stop() signals nobody. ECHILD means the child was already collected. The exit status is
// dropped here, so wait_exit() afterwards returns -1.
bool Process::running() {
  if (pid <= 0) return false;
  int status = 0;
  const pid_t r = ::waitpid(pid, &status, WNOHANG);
  if (r == pid || (r < 0 && errno == ECHILD)) {
    pid = -1;
    return false;
  }
  return true;
}

// The result is the raw wait status, not the exit code: a child that exits with 3 gives 768, to be
// read with WEXITSTATUS. On a timeout pid is kept, so the caller can still signal the child; once
// the child is gone pid is cleared, even where ECHILD leaves the status at -1.
int Process::wait_exit(std::chrono::milliseconds limit) {
  int status = -1;
  if (pid <= 0) return -1;
  const bool ended = wait_for(
      [&] {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        return r == pid || (r < 0 && errno == ECHILD);
      },
      limit);
  if (!ended) return -1;
  pid = -1;
  return status;
}

void Process::stop() {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  // Both tests are needed, because -1 alone may also mean that the child was collected elsewhere.
  // Only -1 with pid still set says that the grace time ran out.
  if (wait_exit(5s) < 0 && pid > 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  pid = -1;
}

Process spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, const fs::path& log) {
  b2::test::SpawnIo io;
  io.out = log;
  io.err_with_out = true;
  io.null_stdin = true;
  Process p;
  // From here p owns the child. Process can only be moved, and a move leaves -1 behind, so no two
  // objects end the same child.
  p.pid = b2::test::spawn_child(args, env, io);
  return p;
}

int run(const std::vector<std::string>& args, const std::vector<std::string>& env, const fs::path& log) {
  Process p = spawn(args, env, log);
  if (p.pid <= 0) return -1;
  int status = 0;
  // A signal delivered to the test can interrupt the wait; without the loop the child would be
  // taken for finished with status 0.
  while (::waitpid(p.pid, &status, 0) < 0 && errno == EINTR) {
  }
  // The child is reaped, so the destructor must not send SIGTERM to a number that may belong to
  // another process by now.
  p.pid = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool program_running(const fs::path& exe) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    // Only the all-digit entries of /proc are processes; names such as "self" or "meminfo" are
    // passed over.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code link_ec;
    // The kernel gives the resolved absolute path, so exe must be written the same way, without
    // symbolic links. A process that has just gone, or whose link may not be read, gives an empty
    // path and so does not match.
    if (fs::read_symlink(entry.path() / "exe", link_ec) == exe) return true;
  }
  return false;
}

void stop_program(const fs::path& exe) {
  std::vector<pid_t> pids;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code link_ec;
    if (fs::read_symlink(entry.path() / "exe", link_ec) == exe) pids.push_back(static_cast<pid_t>(std::stol(name)));
  }
  for (const pid_t pid : pids) ::kill(pid, SIGTERM);
  // These processes need not be children of the test, so waitpid cannot be used and /proc is
  // scanned again instead. A zombie has no exe link to read and counts as gone.
  if (!wait_for([&] { return !program_running(exe); }, 5s)) {
    for (const pid_t pid : pids) ::kill(pid, SIGKILL);
  }
}

// Call this while the process has a single thread: the kernel refuses a new user namespace to a
// process with several, and unshare moves only the calling thread to the new network.
std::string isolate_network() {
  if (::unshare(CLONE_NEWNET) != 0) {
    // Not allowed to make one directly: a user namespace of our own may.
    const uid_t uid = ::geteuid();
    // Both ids are read before the unshare. Inside a new user namespace without a mapping they
    // would read as the overflow id, and the maps below would name the wrong user.
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
      return std::string("unshare: ") + std::strerror(errno);
    }
    // The kernel lets an unprivileged process write gid_map only after setgroups has been denied,
    // so this line has to come first.
    write_text("/proc/self/setgroups", "deny");
    // The fields are the id inside, the id outside and the length of the range: user 1000 writes
    // "1000 1000 1" and keeps its own number. The kernel takes the map in a single write, which
    // the buffered stream in write_text gives for so short a text.
    write_text("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n");
    write_text("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n");
  }
  // The socket carries no traffic; it is only the handle that the interface ioctls need.
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  // The present flags are read first, so that the write below adds "up" to them instead of
  // replacing them. A new network namespace starts with loopback down.
  bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
  up = up && ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  // Saved before close(), which may overwrite errno.
  const int err = errno;
  if (fd >= 0) ::close(fd);
  return up ? "" : std::string("loopback: ") + std::strerror(err);
}

// Gives null when the X server, or a window manager that was asked for, does not come up. The
// half-built Screen then ends what it had started. Members go in reverse order, so the compositor
// and the window manager end before the X server they are connected to.
std::unique_ptr<Screen> Screen::start(int width, int height, bool window_manager, bool compositing) {
  auto s = std::make_unique<Screen>();
  // The geometry is width, height and colour depth: 1280 and 800 give "1280x800x24".
  const b2::test::XServer x = b2::test::start_xvfb(std::to_string(width) + "x" + std::to_string(height) + "x24");
  if (x.display.empty()) return nullptr;
  s->xvfb.pid = x.pid;
  s->display = x.display;
  std::vector<std::string> env = clean_environment();
  env.push_back("DISPLAY=" + s->display);
  env.push_back("HOME=/nonexistent");
  // The window manager is up once it has announced itself on the root window.
  if (window_manager) {
    s->wm = spawn({"/usr/bin/openbox", "--sm-disable"}, env);
    if (!b2::test::root_property_shows(s->display, "_NET_SUPPORTING_WM_CHECK", "window id", 20s)) return nullptr;
  }
  if (compositing) {
    // Nothing waits for the compositor, so it may still be starting when the screen is handed out.
    s->compositor = spawn({"/usr/bin/xcompmgr"}, env);
  }
  return s;
}

// SIGQUIT asks nginx to finish its open requests and leave. The members are destroyed after this
// body, nginx before dir, so the server is gone before its configuration folder is.
Mirrors::~Mirrors() {
  if (nginx.pid > 0) {
    ::kill(nginx.pid, SIGQUIT);
    // A negative pid addresses a whole process group, so that worker processes go together with
    // the master. The Process destructor then reaps what was killed here.
    if (nginx.wait_exit(3s) < 0 && nginx.pid > 0) ::kill(-nginx.pid, SIGKILL);
  }
}

std::unique_ptr<Mirrors> Mirrors::start(const fs::path& tree) {
  auto m = std::make_unique<Mirrors>();
  m->tree = tree;
  m->bases = split(B2_E2E_MIRROR_BASES, '|');
  const fs::path d = m->dir.path();
  std::map<std::uint16_t, std::string> servers;
  for (std::size_t i = 0; i < m->bases.size(); ++i) {
    const Base b = parse_base(m->bases[i]);
    // Mirrors are numbered from 1, while bases is indexed from 0.
    const int n = static_cast<int>(i) + 1;
    // The state file has to exist before nginx starts: the location includes it by its exact name,
    // and nginx refuses a configuration whose include is missing.
    m->write_state(n, MirrorState::up);
    // Bases on the same port are gathered into one server block, as locations of it: /m1/ and /m2/
    // on port 18080 make one server with two locations. The slash after the tree matches the one
    // that ends the base, so /m1/files.json is read from files.json in the tree.
    servers[b.port] += "    location " + b.path + " {\n      include " +
                       (d / ("mirror" + std::to_string(n) + ".conf")).string() + ";\n      alias " + tree.string() +
                       "/;\n    }\n";
  }
  test::NginxConfig c;
  c.dir = d;
  // A slow mirror sends its manifest at a trickle (the page stays on
  // "checking" long enough to be seen, some seconds for a dozen files) and
  // its files at a modest rate. nginx sends the first second's worth of a
  // response at once.
  c.http = "  map $uri $b2_slow { ~files\\.json$ 512; default 300k; }\n";
  for (const auto& [port, locations] : servers) {
    c.http += "  server {\n    listen 127.0.0.1:" + std::to_string(port) + ";\n    server_name localhost;\n" +
              locations + "  }\n";
  }
  write_text(d / "nginx.conf", test::nginx_config(c));
  // "-e" names the error log that nginx uses before it has read its configuration, so an error in
  // the configuration itself is also found there for the exception below.
  std::vector<std::string> args{"/usr/sbin/nginx",           "-p", d.string() + "/",          "-c",
                                (d / "nginx.conf").string(), "-e", (d / "error.log").string()};
  m->nginx = spawn(args, clean_environment(), d / "stderr.log");
  // The wait ends early when nginx has died, which also counts as true here; the running() test
  // after it tells the two cases apart.
  const bool up = wait_for(
      [&] {
        if (!m->nginx.running()) return true;
        CURL* curl = curl_easy_init();
        curl_easy_setopt(curl, CURLOPT_URL, (m->bases[0] + "files.json").c_str());
        // "*" turns off proxies for every host, so a proxy set in the test's environment cannot
        // answer in place of the mirror.
        curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, 2L);
        // Any HTTP status counts as an answer, since curl reports an error only when the transfer
        // itself fails.
        const bool answered = curl_easy_perform(curl) == CURLE_OK;
        curl_easy_cleanup(curl);
        return answered;
      },
      10s);
  // The logs are read while the exception is built, before unwinding destroys m and its folder.
  if (!up || !m->nginx.running()) {
    throw std::runtime_error("nginx did not start: " + b2::test::read_if_present(d / "error.log") +
                             b2::test::read_if_present(d / "stderr.log"));
  }
  return m;
}

// Writes the file only; a running nginx keeps its old answer until it is reloaded. For "up" the
// file is empty, which leaves the location as start() wrote it.
void Mirrors::write_state(int mirror, MirrorState state) {
  states_[mirror] = state;
  std::string text;
  if (state == MirrorState::down) text = "return 503;\n";
  // $b2_slow comes from the map in start(): 512 bytes a second for a URI ending in files.json,
  // 300k for the rest. A manifest of 5120 bytes thus takes roughly ten seconds.
  if (state == MirrorState::slow) text = "limit_rate $b2_slow;\n";
  write_text(dir.path() / ("mirror" + std::to_string(mirror) + ".conf"), text);
}

long head_status(const std::string& url) {
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 2L);
  // A fresh connection each time: a kept-alive one may still be served by
  // an old worker.
  curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
  // Stays 0 when there is no answer within two seconds. That matches no status a caller waits for,
  // so polling goes on.
  long code = 0;
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
  curl_easy_cleanup(curl);
  return code;
}

// SIGHUP makes the master start workers with the new configuration while the old ones finish, so
// the change is not immediate and the answer is polled. The state file must already be written.
void Mirrors::reload_and_wait(int mirror, MirrorState state) {
  ::kill(nginx.pid, SIGHUP);
  // Mirror 1 is bases[0]. The name does not end in files.json, so the map's 512 byte rate does not
  // apply to this probe. The tree must hold the file, or a mirror that is up never gives the
  // expected 200.
  const std::string url = bases[static_cast<std::size_t>(mirror) - 1] + "files_delete.json";
  const long want = state == MirrorState::down ? 503 : 200;
  if (!wait_for([&] { return head_status(url) == want; }, 10s)) {
    throw std::runtime_error("mirror " + std::to_string(mirror) + " did not change its answer");
  }
}

void Mirrors::set(int mirror, MirrorState state) {
  write_state(mirror, state);
  reload_and_wait(mirror, state);
}

void Mirrors::set_all(MirrorState state) {
  // All the files are written before the first reload, so that reload already carries the new
  // state of every mirror. The second loop then checks them one by one.
  for (int i = 1; i <= static_cast<int>(bases.size()); ++i) write_state(i, state);
  for (int i = 1; i <= static_cast<int>(bases.size()); ++i) reload_and_wait(i, state);
}

std::string Mirrors::access_log() const { return b2::test::read_if_present(dir.path() / "access.log"); }

std::size_t Mirrors::requests_to(const std::string& prefix) const {
  std::size_t n = 0;
  std::stringstream in(access_log());
  for (std::string line; std::getline(in, line);) {
    // The opening quote ties the match to the start of the request line, so a prefix found
    // elsewhere, as in a referrer, does not count. The probes of start() and reload_and_wait() are
    // HEAD requests too: "/m1/" can include them, "/m1/files/" does not.
    if (line.find("\"GET " + prefix) != std::string::npos || line.find("\"HEAD " + prefix) != std::string::npos) ++n;
  }
  return n;
}

void GameRelease::publish(const GameRelease& r, const fs::path& work, const fs::path& tree) {
  const fs::path game = work / "game";
  fs::create_directories(work);
  // Both folders are emptied, so files of an earlier release cannot slip into the new one. The
  // rest of work stays, which lets a caller put news-pictures there beforehand.
  fs::remove_all(game);
  fs::remove_all(tree);
  const fs::path log = work / "publish.log";
  if (run({B2_E2E_MAKE_GAME, "--files", std::to_string(r.files), "--size", std::to_string(r.size), "--seed",
           std::to_string(r.seed), game.string()},
          clean_environment(), log) != 0) {
    throw std::runtime_error("b2-make-game failed: " + b2::test::read_if_present(log));
  }
  for (const char* exe : {"Brimholt2.exe", "config.exe"}) {
    fs::copy_file(B2_E2E_STANDIN, game / exe, fs::copy_options::overwrite_existing);
  }
  std::vector<std::string> args{B2_E2E_MAKE_MIRROR};
  // The option is repeated for each name: "a" and "b" give --no-zst a --no-zst b.
  for (const auto& f : r.no_zst) {
    args.push_back("--no-zst");
    args.push_back(f);
  }
  if (!r.news.empty()) {
    write_text(work / "news.json", r.news);
    args.push_back("--news");
    args.push_back((work / "news.json").string());
  }
  args.push_back(game.string());
  args.push_back(tree.string());
  if (run(args, clean_environment(), log) != 0)
    throw std::runtime_error("b2-make-mirror failed: " + b2::test::read_if_present(log));
  // Pictures the news names, next to the documents.
  if (fs::exists(work / "news-pictures")) {
    fs::copy(work / "news-pictures", tree / "news-pictures", fs::copy_options::recursive);
  }
}

std::string folder_differs_from_manifest(const fs::path& folder, const fs::path& manifest) {
  // Parsing without exceptions turns a missing or broken manifest into a value that is not an
  // array. An empty array is refused as well, because the loop would otherwise find no difference
  // in any folder.
  const Json entries = Json::parse(b2::test::read_if_present(manifest), nullptr, false);
  if (!entries.is_array() || entries.empty()) return "the manifest does not read";
  // Only what the manifest lists is checked; extra files in the folder are not reported. An entry
  // without one of the expected keys throws from at().
  for (const auto& e : entries) {
    const std::string name = e.at("fileName").get<std::string>();
    const fs::path p = folder / name;
    std::error_code ec;
    if (!fs::is_regular_file(p, ec)) return name + " is missing";
    // The size is compared first, which settles most differences before the whole file is read
    // into memory for hashing.
    if (fs::file_size(p, ec) != e.at("size").get<std::uint64_t>()) return name + " has another size";
    const std::string content = b2::test::read_if_present(p);
    if (XXH3_64bits(content.data(), content.size()) != e.at("hash").get<std::uint64_t>()) {
      return name + " has another hash";
    }
  }
  return "";
}

Player::Player(const std::string& display_name) : display(display_name) {
  home = tmp.path() / "home";
  install = tmp.path() / "Games" / "Brimholt2";
  game = install / "app";
  browser_log = tmp.path() / "browser-links.txt";
  const fs::path data = home / ".local" / "share";
  const fs::path config = home / ".config";
  const fs::path run_dir = tmp.path() / "run";
  fs::create_directories(data / "applications");
  fs::create_directories(config);
  fs::create_directories(run_dir);
  // The XDG runtime folder must be accessible to its owner alone; programs may reject one with
  // wider permissions.
  fs::permissions(run_dir, fs::perms::owner_all, fs::perm_options::replace);

  // The system browser: the desktop's handler for web links, which records
  // what it was asked to open.
  const fs::path browser = tmp.path() / "bin" / "browser";
  // Each link is appended as one line, which browser_links() splits again. The log path stands in
  // single quotes inside the script, so it must not contain one itself.
  write_text(browser, "#!/bin/sh\nprintf '%s\\n' \"$1\" >>'" + browser_log.string() + "'\n");
  fs::permissions(browser, fs::perms::owner_all);
  write_text(data / "applications" / "b2-test-browser.desktop",
             "[Desktop Entry]\nType=Application\nName=Test Browser\nExec=" + browser.string() +
                 " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;text/html;\nNoDisplay=true\n");
  // Links can reach the script in two ways, through these defaults or through the BROWSER variable
  // set below, and both are recorded in the same log.
  write_text(config / "mimeapps.list",
             "[Default Applications]\nx-scheme-handler/http=b2-test-browser.desktop\n"
             "x-scheme-handler/https=b2-test-browser.desktop\ntext/html=b2-test-browser.desktop\n");

  env = clean_environment();
  env.push_back("HOME=" + home.string());
  env.push_back("XDG_DATA_HOME=" + data.string());
  env.push_back("XDG_CONFIG_HOME=" + config.string());
  env.push_back("XDG_CACHE_HOME=" + (home / ".cache").string());
  env.push_back("XDG_RUNTIME_DIR=" + run_dir.string());
  // The player's own data folder comes first, so its entries are found before those of the system,
  // which stay reachable behind it.
  env.push_back("XDG_DATA_DIRS=" + data.string() + ":/usr/share");
  env.push_back("XDG_CONFIG_DIRS=" + config.string());
  env.push_back("BROWSER=" + browser.string());
  env.push_back("DISPLAY=" + display);
}

std::string Player::install_launcher() {
  const fs::path log = tmp.path() / "install.log";
  const int rc = run({B2_E2E_CMAKE, "--install", B2_E2E_BUILD_DIR, "--prefix", install.string()}, env, log);
  return rc == 0 ? "" : "cmake --install failed: " + b2::test::read_if_present(log);
}

// The log line "Brimholt2.exe 4711" gives "4711". The space in the prefix keeps a longer program
// name from matching, and a missing log gives an empty list.
std::vector<std::string> Player::stand_in_starts(const std::string& program) const {
  std::vector<std::string> pids;
  std::stringstream in(b2::test::read_if_present(game / "standin.log"));
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(program + " ")) pids.push_back(line.substr(program.size() + 1));
  }
  return pids;
}

void Player::stop_stand_ins() {
  if (!fs::exists(game)) return;
  write_text(game / "standin.stop", "");
  for (const char* program : {"Brimholt2.exe", "config.exe"}) {
    for (const auto& pid : stand_in_starts(program)) {
      const fs::path proc = fs::path("/proc") / pid / "exe";
      // Only our own stand-ins: the pid must still name a program of the game folder.
      std::error_code ec;
      // Once the process is gone the link cannot be read and the path is empty, which differs from
      // game and ends the wait. The same test guards the kill, because the number may have passed
      // to an unrelated program.
      wait_for([&] { return fs::read_symlink(proc, ec).parent_path() != game; }, 3s);
      if (fs::read_symlink(proc, ec).parent_path() == game) ::kill(static_cast<pid_t>(std::stol(pid)), SIGKILL);
    }
  }
  fs::remove(game / "standin.stop");
}

std::vector<std::string> Player::browser_links() const { return split(b2::test::read_if_present(browser_log), '\n'); }

Driver::Driver(const std::vector<std::string>& env) {
  client.timeout_seconds = 60;
  // A port picked free can be taken before the driver binds it: try again.
  for (int attempt = 0; attempt < 5 && process.pid < 0; ++attempt) {
    client.port = b2::test::free_loopback_port();
    process = spawn({B2_WEBKIT_WEBDRIVER, "--host=127.0.0.1", "--port=" + std::to_string(client.port)}, env);
    // stop() sets pid back to -1, which is what lets the loop make another attempt. After five
    // failures the constructor returns normally with pid at -1, so the caller has to check it.
    if (!client.wait_ready([&] { return process.running(); }, 10s)) process.stop();
  }
}

Session::Session(Driver& d, const fs::path& exe, const fs::path& shot_folder) : driver(d), shots(shot_folder) {
  const Answer a = driver.client.new_session(exe);
  // A refused session, or an answer without a sessionId, leaves id empty. ok() is then false and
  // later commands return null without reaching the driver.
  if (a.status == 200) id = a.body.value("value", Json::object()).value("sessionId", "");
  fs::create_directories(shots);
  // Numbered on from the sessions before it in the same test.
  std::error_code ec;
  // With three pictures already in the folder the next one is numbered 04.
  for (const auto& e : fs::directory_iterator(shots, ec)) shot_number += e.path().extension() == ".png" ? 1 : 0;
}

Session::~Session() { end(); }

// May be called more than once: the id is cleared, so the destructor does not delete a session
// that a test has already ended.
void Session::end() {
  if (id.empty()) return;
  driver.client.delete_session(id);
  id.clear();
}

// Most commands below go through here. Any failure gives a null Json, so callers test the type
// before they use it. last_error is not cleared by a later success, so it tells of the last
// refusal and not of the last call.
Json Session::value(const std::string& method, const std::string& path, const Json& body) {
  if (id.empty()) return Json();
  const Answer a = driver.call(method, "/session/" + id + path, body);
  if (a.status != 200) last_error = method + " " + path + ": " + std::to_string(a.status) + " " + a.body.dump();
  return a.status == 200 && a.body.contains("value") ? a.body["value"] : Json();
}

// The driver answers a miss with an error status, so looking for an element that is not there also
// sets last_error. find_all() gets an empty list instead, which is no error.
std::string Session::find(const std::string& css) {
  const Json e = value("POST", "/element", {{"using", "css selector"}, {"value", css}});
  return b2::test::element_id(e);
}

std::string Session::find_xpath(const std::string& xpath) {
  const Json e = value("POST", "/element", {{"using", "xpath"}, {"value", xpath}});
  return b2::test::element_id(e);
}

std::vector<std::string> Session::find_all(const std::string& css) {
  std::vector<std::string> out;
  const Json list = value("POST", "/elements", {{"using", "css selector"}, {"value", css}});
  if (!list.is_array()) return out;
  for (const auto& e : list) out.push_back(b2::test::element_id(e));
  return out;
}

std::string Session::find_by_text(const std::string& css, const std::string& wanted) {
  const auto trimmed = [](std::string t) {
    const auto first = t.find_first_not_of(" \n\t");
    if (first == std::string::npos) return std::string();
    // For "  Play " the first index is 2 and the last is 5, so 5 - 2 + 1 = 4 characters are kept.
    // The comparison is exact after that: "Play now" does not match "Play".
    return t.substr(first, t.find_last_not_of(" \n\t") - first + 1);
  };
  for (const auto& e : find_all(css)) {
    if (trimmed(text(e)) == wanted) return e;
  }
  return "";
}

std::string Session::text(const std::string& element) {
  // Rendered text (see page_text), else the driver's own.
  Json t = value("GET", "/element/" + element + "/property/innerText");
  // innerText is a property of HTML elements; for others, such as SVG ones, it comes back null and
  // the driver's text is asked for.
  if (!t.is_string()) t = value("GET", "/element/" + element + "/text");
  return t.is_string() ? t.get<std::string>() : std::string();
}

std::string Session::attribute(const std::string& element, const std::string& name) {
  const Json t = value("GET", "/element/" + element + "/attribute/" + name);
  // An absent attribute comes back as null, so it cannot be told from an empty one here.
  return t.is_string() ? t.get<std::string>() : std::string();
}

bool Session::enabled(const std::string& element) {
  const Json t = value("GET", "/element/" + element + "/enabled");
  return t.is_boolean() && t.get<bool>();
}

Json Session::rect(const std::string& element) { return value("GET", "/element/" + element + "/rect"); }

// WebDriver expects a JSON object as the body of a POST even when there is nothing to pass. A
// failed click shows only in last_error.
void Session::click(const std::string& element) { value("POST", "/element/" + element + "/click", Json::object()); }

void Session::ctrl_click(const std::string& element) {
  // CTRL goes down a tick before the press and comes up a tick after the
  // release, so the click event sees it held.
  const Json pause = {{"type", "pause"}, {"duration", 0}};
  // The two sources advance together, one entry per tick, so both lists need the same five
  // entries: key down, move, press, release, key up. Dropping a pause would shift the key against
  // the mouse. The offset 0, 0 is measured from the centre of the element.
  const Json actions = {
      {"actions",
       Json::array({{{"type", "key"},
                     {"id", "keyboard"},
                     {"actions", Json::array({{{"type", "keyDown"}, {"value", "\xee\x80\x89"}},
                                              pause,
                                              pause,
                                              pause,
                                              {{"type", "keyUp"}, {"value", "\xee\x80\x89"}}})}},
                    {{"type", "pointer"},
                     {"id", "mouse"},
                     {"parameters", {{"pointerType", "mouse"}}},
                     {"actions", Json::array({pause,
                                              {{"type", "pointerMove"},
                                               {"duration", 0},
                                               {"origin", {{std::string(b2::test::kWebElementKey), element}}},
                                               {"x", 0},
                                               {"y", 0}},
                                              {{"type", "pointerDown"}, {"button", 0}},
                                              {{"type", "pointerUp"}, {"button", 0}},
                                              pause})}}})}};
  value("POST", "/actions", actions);
  // Releases whatever the driver still counts as held, so that no later command runs with CTRL
  // down.
  value("DELETE", "/actions");
}

void Session::hover(const std::string& element) {
  const Json actions = {
      {"actions",
       Json::array({{{"type", "pointer"},
                     {"id", "mouse"},
                     {"parameters", {{"pointerType", "mouse"}}},
                     {"actions", Json::array({{{"type", "pointerMove"},
                                               {"duration", 0},
                                               {"origin", {{std::string(b2::test::kWebElementKey), element}}},
                                               {"x", 0},
                                               {"y", 0}}})}}})}};
  // The actions are not released here, so the pointer stays where it is for the checks that
  // follow.
  value("POST", "/actions", actions);
}

void Session::press_key(const std::string& key) {
  const Json actions = {{"actions", Json::array({{{"type", "key"},
                                                  {"id", "keyboard"},
                                                  {"actions", Json::array({{{"type", "keyDown"}, {"value", key}},
                                                                           {{"type", "keyUp"}, {"value", key}}})}}})}};
  value("POST", "/actions", actions);
}

std::string Session::page_text() {
  // The page's rendered text (innerText): what is laid out and visible, in
  // the case the style sheet draws it. The driver's own element text leaves
  // out text that its visibility guess counts as hidden (clipped lines).
  const std::string body = find("body");
  return body.empty() ? std::string() : text(body);
}

std::string Session::url() {
  const Json u = value("GET", "/url");
  return u.is_string() ? u.get<std::string>() : std::string();
}

bool Session::wait_text(const std::vector<std::string>& texts, std::chrono::milliseconds limit) {
  // Every text must be in the same reading of the page; texts shown one after another do not add
  // up. An empty list holds at once.
  return wait_for(
      [&] {
        const std::string shown = page_text();
        for (const auto& t : texts) {
          if (shown.find(t) == std::string::npos) return false;
        }
        return true;
      },
      limit);
}

bool Session::wait_text_gone(const std::string& t, std::chrono::milliseconds limit) {
  // When no page can be read the text is empty, and that counts as gone.
  return wait_for([&] { return page_text().find(t) == std::string::npos; }, limit);
}

fs::path Session::screenshot(const std::string& name) {
  char number[16];
  // The number advances even when the picture then fails, so a gap in the numbering marks a failed
  // one. The third shot named "start" becomes 03-start.png.
  std::snprintf(number, sizeof number, "%02d-", ++shot_number);
  const fs::path file = shots / (number + name + ".png");
  // The screen as the player sees it (window place, compositing and all).
  // WebKit's own screenshot waits for the page's next paint, which a page at
  // rest may never make.
  if (!display.empty()) {
    std::vector<std::string> env = clean_environment();
    env.push_back("DISPLAY=" + display);
    if (run({"/usr/bin/import", "-window", "root", file.string()}, env, shots.parent_path() / "import.log") == 0)
      return file;
    last_error = "import failed: " + b2::test::read_if_present(shots.parent_path() / "import.log");
    return {};
  }
  const Json shot = value("GET", "/screenshot");
  if (!shot.is_string()) return {};
  // Base64 to bytes.
  static const std::string abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  int bits = 0;
  unsigned int acc = 0;
  for (const char c : shot.get<std::string>()) {
    const auto pos = abc.find(c);
    // Padding and line breaks carry no bits and are skipped.
    if (pos == std::string::npos) continue;
    acc = (acc << 6) | static_cast<unsigned int>(pos);
    bits += 6;
    // Each character adds six bits, and a byte is taken as soon as eight are there. For "TWFu", T
    // is 19 and W is 22: acc is 19 * 64 + 22 = 1238 with 12 bits, and shifting off the 4 spare
    // bits gives 77, the letter M. Older bits left in acc are masked away, and spare bits at the
    // end are dropped.
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  write_text(file, bytes);
  return file;
}

}  // namespace b2::e2e
