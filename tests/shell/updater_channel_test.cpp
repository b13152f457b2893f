// The updater's operations through the page channel, with the transfer
// handed in as a function (no server): the page's check, its progress
// callback and the answers, and the installed stand-in executable.

#include <gmock/gmock.h>

#include <filesystem>
#include <map>

#include "harness.hpp"
#include "kit/mirror_server.hpp"
#include "updater_test_util.hpp"

namespace b2::test {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

// The page hands objects back with their keys in its own order.
nlohmann::json plain(const Json& j) { return nlohmann::json::parse(j.dump()); }

// Shared between the test and the fetch function, so the test can swap a file while the shell is
// running.
struct Mirror {
  std::map<std::string, std::string> files;  // by URL
};

// Plays the part of the network: the head is reported first, then the body in pieces. An error
// from either sink stops the transfer and becomes its result.
shell::updater::Fetch fetch_from(std::shared_ptr<Mirror> m) {
  return [m](const std::string& url, const shell::updater::HeadSink& on_head,
             const shell::updater::ChunkSink& on_chunk) -> Status {
    auto it = m->files.find(url);
    // An unknown URL is a 404 without a length, and the head sink decides what that means.
    if (it == m->files.end()) return on_head({404, std::nullopt});
    if (auto ok = on_head({200, it->second.size()}); !ok) return ok;
    // Pieces as a socket would deliver them.
    for (std::size_t at = 0; at < it->second.size(); at += 7) {
      // The last piece may be shorter: the 21-byte package arrives as 7, 7 and 7 bytes, the spoilt
      // 8-byte one as 7 and 1.
      auto piece = std::string_view(it->second).substr(at, 7);
      if (auto ok = on_chunk(std::span<const char>(piece.data(), piece.size())); !ok) return ok;
    }
    return {};
  };
}

// Installing needs an earlier check, hence the order. events lives outside the try block so that a
// failed run still returns what it had reported.
const char* kFlow = R"JS(
  const events = [];
  try {
    const update = await window.__B2__.updater.check();
    const done = await window.__B2__.updater.downloadAndInstall((e) => events.push(e));
    return {update, done, events};
  } catch (e) {
    return {error: String(e), events};
  }
)JS";

TEST(UpdaterChannel, CheckThenDownloadWithProgressInstallsTheStandIn) {
  TempDir tmp;
  // A fresh key pair for each run; -W leaves the secret key without a password, so nothing
  // prompts.
  ASSERT_EQ(run_quiet({"minisign", "-G", "-W", "-f", "-p", (tmp / "k.pub").string(), "-s", (tmp / "k.key").string()}),
            0);
  const std::string package = "#!/bin/sh\necho 1.3.0\n";
  write_file(tmp / "pkg", package);
  ASSERT_EQ(run_quiet({"minisign", "-S", "-s", (tmp / "k.key").string(), "-m", (tmp / "pkg").string(), "-t",
                       "version:1.3.0 file:pkg"}),
            0);
  auto mirror = std::make_shared<Mirror>();
  const std::string base = "http://mirror.invalid/m1/update/";
  // The url is relative to the manifest's own address, so "pkg" leads to the entry stored under
  // base + "pkg".
  mirror->files[base + "linux-x86_64.json"] =
      Json{{"version", "1.3.0"}, {"notes", "n"}, {"url", "pkg"}, {"signature", read_file(tmp / "pkg.minisig")}}.dump();
  mirror->files[base + "pkg"] = package;
  write_file(tmp / "app" / "Brimholt2", "old");
  const std::string pub = base64_of(read_file(tmp / "k.pub"));

  auto h = start_shell({}, TEST_PAGES, [&](shell::AppSpec& spec) {
    // The placeholders become linux and x86_64, which gives the manifest's name above. The
    // .invalid domain never resolves, so a request that bypassed the function could not succeed.
    spec.context.updater.endpoints = {"http://mirror.invalid/m1/update/{{target}}-{{arch}}.json"};
    spec.context.updater.pubkey = pub;
    spec.updater_fetch = fetch_from(mirror);
    spec.updater_executable = (tmp / "app" / "Brimholt2").string();
  });
  ASSERT_TRUE(h);

  // Nothing found yet: nothing to install.
  Json early = h->eval(
      "try { return await window.__B2__.updater.downloadAndInstall(() => {}); } catch (e) { return String(e); }");
  EXPECT_THAT(early["ok"].get<std::string>(), HasSubstr("check for one first"));

  Json out = h->eval(kFlow)["ok"];
  ASSERT_FALSE(out.contains("error")) << out.dump();
  // The manifest has no date, which reaches the page as null, and its notes arrive as body.
  EXPECT_EQ(plain(out["update"]),
            plain(Json{{"version", "1.3.0"}, {"currentVersion", "1.2.1"}, {"date", nullptr}, {"body", "n"}}));
  EXPECT_TRUE(out["done"].is_null());
  const Json& ev = out["events"];
  // At least a start, one piece and an end.
  ASSERT_GE(ev.size(), 3u);
  EXPECT_EQ(plain(ev.front()), plain(Json{{"event", "Started"}, {"data", {{"contentLength", package.size()}}}}));
  EXPECT_EQ(plain(ev.back()), plain(Json{{"event", "Finished"}, {"data", Json::object()}}));
  std::size_t sum = 0;
  // Skips the first and last events. Only the sum of the pieces is checked, 21 bytes here, not how
  // they were cut.
  for (std::size_t i = 1; i + 1 < ev.size(); ++i) {
    EXPECT_EQ(ev[i]["event"], "Progress");
    sum += ev[i]["data"]["chunkLength"].get<std::size_t>();
  }
  EXPECT_EQ(sum, package.size());
  EXPECT_EQ(read_file(tmp / "app" / "Brimholt2"), package);

  // Found again and spoilt: refused, the installed file stays.
  mirror->files[base + "pkg"] = "tampered";
  // The manifest still offers 1.3.0 with the old signature, so the check succeeds and the refusal
  // comes from comparing the downloaded bytes.
  Json second = h->eval(kFlow)["ok"];
  EXPECT_THAT(second.value("error", ""), HasSubstr("does not match its signature"));
  EXPECT_EQ(read_file(tmp / "app" / "Brimholt2"), package);
}

TEST(UpdaterChannel, WithoutAnUpdateSourceTheCheckSaysSo) {
  auto h = start_shell();
  ASSERT_TRUE(h);
  // The prefix is added only in the catch branch, so it proves that the promise was rejected and
  // not resolved with a message.
  Json r = h->eval("try { return await window.__B2__.updater.check(); } catch (e) { return 'rejected: ' + e; }");
  EXPECT_THAT(r["ok"].get<std::string>(), HasSubstr("rejected: the self-updater has no update source"));
}

}  // namespace
}  // namespace b2::test
