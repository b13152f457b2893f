#pragma once

// A published game on a loopback mirror for the pass tests: game files
// written by the test, a mirror tree made by b2-make-mirror, served as the
// three mirror bases m1/, m2/ and m3/ of one MirrorServer.

#include <array>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "kit/mirror_server.hpp"
#include "kit/run_program.hpp"
#include "net/http_client.hpp"
#include "net/mirrors.hpp"
#include "patcher/patch_pass.hpp"
#include "patcher/pending.hpp"
#include "platform/path_text.hpp"

namespace b2::test {

namespace fs = std::filesystem;

// Deterministic content of a given size that compresses somewhat.
inline std::string content_of(const std::string& name, std::size_t size) {
  return seeded_text(std::hash<std::string>{}(name), size);
}

class PassFixture : public ::testing::Test {
 protected:
  TempDir root;
  fs::path game = root / "game";
  fs::path client = root / "client";
  fs::path www = root / "www";
  std::unique_ptr<MirrorServer> server;
  std::map<std::string, std::string> files;  // the published game: name (UTF-8) -> content

  void TearDown() override { net::test_hooks::reset_mirrors(); }

  void add_file(const std::string& name, std::string content) {
    files[name] = content;
    fs::create_directories((game / platform::path_from_utf8(name)).parent_path());
    write_file(game / platform::path_from_utf8(name), content);
  }

  // Publishes the game with b2-make-mirror and serves it.
  void publish(const std::vector<std::string>& extra_args = {}) {
    std::vector<std::string> argv{B2_MAKE_MIRROR};
    argv.insert(argv.end(), extra_args.begin(), extra_args.end());
    argv.push_back(game.string());
    argv.push_back((www / "m1").string());
    fs::create_directories(www);
    ASSERT_EQ(run_program(argv), 0);
    server = MirrorServer::start({.root = www, .same_files_as = {{"/m2/", "/m1/"}, {"/m3/", "/m1/"}}});
    ASSERT_TRUE(server);
    net::test_hooks::set_mirror_bases({base(1), base(2), base(3)});
  }

  std::string base(int m) const { return fmt::format("{}m{}/", server->base_url(), m); }

  // Replaces a published document of every mirror (one tree behind all three).
  void publish_document(const std::string& name, const std::string& text) { write_file(www / "m1" / name, text); }

  // The same fault on the plain file and its compressed copy, on every mirror.
  void fail_file(const std::string& name, Fault fault) {
    for (int m = 1; m <= 3; ++m) {
      server->set_fault(fmt::format("/m{}/files/{}", m, name), fault);
      server->set_fault(fmt::format("/m{}/files/{}.zst", m, name), fault);
    }
  }

  // Copies the published game into the client folder.
  void install_copy() {
    for (const auto& [name, content] : files) {
      fs::create_directories((client / platform::path_from_utf8(name)).parent_path());
      write_file(client / platform::path_from_utf8(name), content);
    }
  }

  static Result<net::HttpClient> test_client() {
    auto s = net::production_settings();
    s.resolve_with_doh = false;
    s.connect_timeout = std::chrono::milliseconds(2000);
    s.read_timeout = std::chrono::milliseconds(3000);
    return net::build_http_client_with(s);
  }

  // Short pauses everywhere; the real free-space query.
  patcher::PassSettings pass_settings() const {
    patcher::PassSettings s;
    s.make_client = test_client;
    s.manifest.pauses = {std::chrono::milliseconds(0), std::chrono::milliseconds(1), std::chrono::milliseconds(1),
                         std::chrono::milliseconds(1)};
    s.disk.pause_unit = std::chrono::milliseconds(1);
    s.reporter.interval = std::chrono::milliseconds(20);
    s.update.retry_pause = std::chrono::milliseconds(1);
    return s;
  }
  patcher::PendingSettings pending_settings() const {
    patcher::PendingSettings s;
    s.make_client = test_client;
    s.manifest = pass_settings().manifest;
    return s;
  }

  // Every published file is in the client folder with its content.
  void expect_client_matches() const {
    for (const auto& [name, content] : files) {
      ASSERT_TRUE(fs::exists(client / platform::path_from_utf8(name))) << name;
      EXPECT_EQ(read_file(client / platform::path_from_utf8(name)), content) << name;
    }
  }

  std::size_t file_requests() const {
    std::size_t n = 0;
    for (const auto& r : server->requests())
      if (r.path.find("/files/") != std::string::npos) ++n;
    return n;
  }
};

}  // namespace b2::test
