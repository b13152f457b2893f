// The self-updater without a window: documents on a loopback mirror,
// packages signed by Debian's minisign with keys made here, and the
// refusals, each of which must leave the executable as it was and nothing
// beside it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <spawn.h>
#include <sys/wait.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

#include <nlohmann/json.hpp>

#include "app/updater_fetch.hpp"
#include "b2/build_config.hpp"
#include "config/app_config.hpp"
#include "kit/mirror_server.hpp"
#include "publish_update.hpp"
#include "shell/updater.hpp"
#include "shell/updater_minisign.hpp"
#include "shell/updater_semver.hpp"
#include "updater_test_util.hpp"

extern char** environ;

namespace b2::shell::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Hidden files are listed too, so a leftover temporary file with a leading dot shows up in the
// comparison.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// Returns what the installed program prints, or an empty string when it cannot be started, so a
// comparison with a version also proves that the file is executable.
std::string run_and_read(const fs::path& exe) {
  std::string out;
  if (FILE* p = popen(exe.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  return out;
}

// "#!/bin/sh" programs stand in for launcher builds: each says its version.
std::string program(const std::string& version) { return "#!/bin/sh\necho " + version + "\n"; }
const std::string kOld = program("1.2.1");

// Each test gets its own key pairs, mirror folder, server and installed 1.2.1 program in a
// temporary directory. A test publishes into www/m1, optionally spoils something, then runs check
// and download_and_install with the shared settings. The members are public because the Refusal
// cases change them from outside the class.
class UpdaterTest : public ::testing::Test {
 public:
  void SetUp() override {
    // -W makes keys without a password, so minisign does not stop to ask for one. The settings
    // know only the "ours" pair; "other" plays the foreign signer.
    ASSERT_EQ(test::run_quiet(
                  {"minisign", "-G", "-W", "-f", "-p", (tmp / "ours.pub").string(), "-s", (tmp / "ours.key").string()}),
              0);
    ASSERT_EQ(test::run_quiet({"minisign", "-G", "-W", "-f", "-p", (tmp / "other.pub").string(), "-s",
                               (tmp / "other.key").string()}),
              0);
    fs::create_directories(tmp / "app");
    exe = tmp / "app" / "Brimholt2";
    test::write_file(exe, kOld);
    // A mode unlike the usual 0755, so a test can tell whether the installed file took over the
    // old one's permissions.
    fs::permissions(exe, fs::perms(0750));
    fs::create_directories(tmp / "www" / "m1");
    server = test::MirrorServer::start({.root = tmp / "www"});
    net::ClientSettings cs = net::production_settings();
    // Far below the 10 s stalls that the tests inject, so a stalled transfer fails quickly instead
    // of being waited out.
    cs.read_timeout = 400ms;
    cs.connect_timeout = 2s;
    cs.resolve_with_doh = false;
    auto client = net::build_http_client_with(cs);
    ASSERT_TRUE(client) << client.error();
    // The first address uses a closed port, so each check that keeps these endpoints has to get
    // past a failed one before it reaches the mirror.
    settings.endpoints = {
        "http://127.0.0.1:" + std::to_string(test::closed_port()) + "/update/{{target}}-{{arch}}.json",
        server->base_url() + "m1/update/{{target}}-{{arch}}.json"};
    settings.target = "linux";
    settings.arch = "x86_64";
    // The whole key file, comment line included, is encoded once more as Base64; that is the shape
    // the setting takes.
    settings.pubkey = test::base64_of(test::read_file(tmp / "ours.pub"));
    settings.current_version = "1.2.1";
    settings.executable = exe.string();
    settings.fetch = app::http_update_fetch(*client);
    // Bounds the whole document, where read_timeout only bounds a silence between bytes.
    // DocumentThatNeverEnds depends on this limit.
    settings.limits.document_time = 1500ms;
  }

  // Publishes `package` as `version` with b2-publish-update's own code.
  void publish(const std::string& version, const std::string& package, const std::string& key = "ours.key",
               bool legacy = false) {
    // Each call goes through the same build path and the same document, so a later publication
    // replaces the document of an earlier one, while packages of other versions keep their own
    // names.
    test::write_file(tmp / "build" / "Brimholt2", package);
    publish::Options o;
    o.package = tmp / "build" / "Brimholt2";
    o.mirror = tmp / "www" / "m1";
    o.secret_key = tmp / key;
    o.version = version;
    o.notes = "Faster patching";
    o.date = "2026-12-01T10:00:00Z";
    o.legacy = legacy;
    auto out = publish::publish(o);
    // A failed assertion here leaves only this helper; the calling test runs on, though it is
    // marked as failed.
    ASSERT_TRUE(out) << out.error();
  }

  fs::path doc_path() const { return tmp / "www" / "m1" / "update" / "linux-x86_64.json"; }
  nlohmann::json doc() const { return nlohmann::json::parse(test::read_file(doc_path())); }
  void set_doc(const nlohmann::json& d) const { test::write_file(doc_path(), d.dump()); }
  fs::path package_path(const std::string& version) const {
    return tmp / "www" / "m1" / "update" / ("Brimholt2-" + version + "-linux-x86_64");
  }

  // Runs the whole update; the error text when it fails.
  Result<Update> update() {
    // The "check: " prefix tells a failure while looking for an update from one while installing
    // it. Finding no update counts as a failure too, since the callers have published one.
    auto found = check(settings);
    if (!found) return fail("check: " + found.error());
    if (!*found) return fail("check: none");
    if (auto done = download_and_install(settings, **found, {}); !done) return fail(done.error());
    return **found;
  }

  // Comparing the folder's full list of names catches a temporary file left behind, which the
  // content check alone would miss.
  void expect_unchanged() const {
    EXPECT_EQ(test::read_file(exe), kOld);
    EXPECT_EQ(names_in(exe.parent_path()), std::set<std::string>{"Brimholt2"});
  }

  // Declared first and therefore destroyed last, after the server that serves files out of it.
  test::TempDir tmp;
  fs::path exe;
  std::unique_ptr<test::MirrorServer> server;
  Settings settings;
};

TEST_F(UpdaterTest, AGoodPackageInstallsAndRunsInBothSignatureForms) {
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "hashed");
    // The first pass has installed 1.3.0, so the old program and its mode are put back before the
    // second signature form is tried.
    test::write_file(exe, kOld);
    fs::permissions(exe, fs::perms(0750));
    publish("1.3.0", program("1.3.0"), "ours.key", legacy);
    auto found = check(settings);
    ASSERT_TRUE(found) << found.error();
    ASSERT_TRUE(found->has_value());
    const Update& u = **found;
    EXPECT_EQ(u.version, "1.3.0");
    EXPECT_EQ(u.current_version, "1.2.1");
    EXPECT_EQ(u.date, "2026-12-01T10:00:00Z");
    EXPECT_EQ(u.notes, "Faster patching");
    EXPECT_EQ(u.url, server->base_url() + "m1/update/Brimholt2-1.3.0-linux-x86_64");

    std::vector<std::string> seen;
    std::uint64_t sum = 0;
    std::optional<std::uint64_t> announced;
    Progress p;
    p.started = [&](std::optional<std::uint64_t> n) { seen.push_back("started"), announced = n; };
    p.chunk = [&](std::size_t n) {
      // However many chunks arrive in a row, they leave one entry, so the expected sequence does
      // not depend on how the network splits the data. The call to back() relies on started having
      // been reported before the first chunk.
      if (seen.back() != "chunk") seen.push_back("chunk");
      sum += n;
    };
    p.finished = [&] { seen.push_back("finished"); };
    auto done = download_and_install(settings, u, p);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(seen, (std::vector<std::string>{"started", "chunk", "finished"}));
    // The script is 21 bytes long: 10 for the first line, 11 for the echo line. The announced size
    // and the sum of the chunks must both match it.
    EXPECT_EQ(announced, program("1.3.0").size());
    EXPECT_EQ(sum, program("1.3.0").size());
    EXPECT_EQ(run_and_read(exe), "1.3.0\n");
    // The download replaced the content, but the 0750 set before the update must still be there.
    EXPECT_EQ(fs::status(exe).permissions() & fs::perms::all, fs::perms(0750));
    EXPECT_EQ(names_in(exe.parent_path()), std::set<std::string>{"Brimholt2"});
  }
}

TEST_F(UpdaterTest, NotNewerIsNoUpdateAndIsNeverInstalled) {
  // The same version, a lower patch, a lower minor, and a pre-release of the current version,
  // which ranks below it.
  for (const char* v : {"1.2.1", "1.2.0", "0.9.9", "1.2.1-rc.1"}) {
    SCOPED_TRACE(v);
    publish(v, program(v));
    auto found = check(settings);
    ASSERT_TRUE(found) << found.error();
    EXPECT_FALSE(found->has_value());
    // Built by hand to get past check, which has just offered nothing. This shows that
    // download_and_install compares the versions itself.
    Update forced;
    forced.version = v;
    forced.current_version = "1.2.1";
    forced.url = server->base_url() + "m1/update/Brimholt2-" + std::string(v) + "-linux-x86_64";
    // The genuine signature of this very package, so the version is the only reason left to
    // refuse.
    forced.signature = doc()["signature"];
    auto done = download_and_install(settings, forced, {});
    ASSERT_FALSE(done);
    EXPECT_NE(done.error().find("is not newer"), std::string::npos) << done.error();
    expect_unchanged();
  }
}

// Each case spoils one thing after a good publication of 1.3.0.
struct Refusal {
  const char* name;
  std::function<void(UpdaterTest&)> spoil;
  const char* error;  // a piece of the refusal's text
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class UpdaterRefusal : public UpdaterTest, public ::testing::WithParamInterface<Refusal> {};

// The order matters: spoil edits the files and settings that a good publication left, and update
// must then fail with the expected piece of text. Matching the text shows that the intended check
// refused, not some earlier one.
TEST_P(UpdaterRefusal, IsRefusedWithNothingChanged) {
  publish("1.3.0", program("1.3.0"));
  GetParam().spoil(*this);
  auto done = update();
  ASSERT_FALSE(done) << "installed";
  EXPECT_NE(done.error().find(GetParam().error), std::string::npos) << done.error();
  expect_unchanged();
}

// Declared ahead because a lambda in refusals calls it; the definition follows the suite.
void edit_comment(UpdaterTest& t, const std::string& from, const std::string& to);

std::vector<Refusal> refusals() {
  return {Refusal{"FlippedByte",
                  [](UpdaterTest& t) {
                    auto p = t.package_path("1.3.0");
                    std::string bytes = test::read_file(p);
                    // Byte 12 is the "h" of "echo", after the 10 bytes of the first line, and
                    // becomes "i". The size stays the same, so only the signature can reveal the
                    // change.
                    bytes[12] ^= 0x01;
                    test::write_file(p, bytes);
                  },
                  "does not match its signature"},
          Refusal{"ForeignKey", [](UpdaterTest& t) { t.publish("1.3.0", program("1.3.0"), "other.key"); },
                  "signed by another key"},
          Refusal{"EditedTrustedComment", [](UpdaterTest& t) { edit_comment(t, "file:", "file:x"); },
                  "trusted comment does not verify"},
          Refusal{"ThePackageOfAnotherVersion",
                  [](UpdaterTest& t) {
                    // The address and the signature still belong to 1.3.0; only the version that
                    // the document claims is raised.
                    auto d = t.doc();
                    d["version"] = "1.4.0";
                    t.set_doc(d);
                  },
                  "not made for version 1.4.0"},
          Refusal{"UnsignedDocument",
                  [](UpdaterTest& t) {
                    auto d = t.doc();
                    d.erase("signature");
                    t.set_doc(d);
                  },
                  "is not signed"},
          Refusal{"TruncatedDownload",
                  [](UpdaterTest& t) {
                    // The connection drops after 10 of the package's 21 bytes.
                    t.server->set_fault("/m1/update/Brimholt2-1.3.0-linux-x86_64", test::Fault{.drop_after = 10});
                  },
                  "download from"},
          Refusal{"TenMegabyteSignature",
                  [](UpdaterTest& t) {
                    auto d = t.doc();
                    // Appends 10,485,760 characters to a valid signature, so the size bound has to
                    // refuse it; the expected text names the bound of 65536 bytes.
                    d["signature"] = std::string(d["signature"]) + std::string(10 << 20, 'A');
                    t.set_doc(d);
                  },
                  "larger than 65536 bytes"},
          Refusal{"OversizedPackage", [](UpdaterTest& t) { t.settings.limits.package_bytes = 8; },
                  "package is larger than 8 bytes"},
          Refusal{"DocumentThatNeverEnds",
                  [](UpdaterTest& t) {
                    // Small enough for the size bound: only the time bound ends it.
                    t.server->set_fault(
                        "/m1/update/linux-x86_64.json",
                        test::Fault{.body = "{" + std::string(60'000, ' '), .trickle_bytes = 64, .trickle_every = 5ms});
                  },
                  "did not end within"},
          Refusal{"StallingDocumentEndpoint",
                  [](UpdaterTest& t) {
                    // Not even the response head arrives within the read timeout. This is the last
                    // endpoint, so its address must appear in the error.
                    t.server->set_fault("/m1/update/linux-x86_64.json", test::Fault{.stall_before_head = 10s});
                  },
                  "m1/update/linux-x86_64.json"},
          Refusal{"StallingPackage",
                  [](UpdaterTest& t) {
                    // Unlike the dropped download, the connection stays open after 5 bytes, so
                    // only the read timeout can end it.
                    t.server->set_fault("/m1/update/Brimholt2-1.3.0-linux-x86_64",
                                        test::Fault{.stall_at = 5, .stall_for = 10s});
                  },
                  "download from"},
          Refusal{"UnwritableFolder",
                  [](UpdaterTest& t) {
                    if (::getuid() == 0) {
                      // Root writes anywhere a mode allows; /proc takes no new file from anyone.
                      t.settings.executable = "/proc/self/status";
                    } else {
                      // Takes write permission from the folder, not from the program, so no new
                      // file can be created beside it.
                      fs::permissions(t.exe.parent_path(), fs::perms(0555));
                    }
                  },
                  "cannot be written"}};
}

// The case names become part of the test names, so they must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, UpdaterRefusal, ::testing::ValuesIn(refusals()),
                         [](const ::testing::TestParamInfo<Refusal>& p) { return std::string(p.param.name); });

// Changes the first match inside the signature text and leaves the signature lines as they were,
// so "file:name" turns into "file:xname" while the text still parses. An assertion that fails here
// ends only this helper, not the test.
void edit_comment(UpdaterTest& t, const std::string& from, const std::string& to) {
  auto d = t.doc();
  std::string sig = d["signature"];
  auto at = sig.find(from);
  ASSERT_NE(at, std::string::npos);
  sig.replace(at, from.size(), to);
  d["signature"] = sig;
  t.set_doc(d);
}

TEST_F(UpdaterTest, AnUpdateCutOffEarlierLeavesNothingOnceTheNextOneRuns) {
  // Stands for the temporary file of an interrupted run. The next successful update has to remove
  // it along with its own.
  test::write_file(exe.parent_path() / ".Brimholt2.update-AbC123", "half a package");
  publish("1.3.0", program("1.3.0"));
  auto done = update();
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(names_in(exe.parent_path()), std::set<std::string>{"Brimholt2"});
}

TEST_F(UpdaterTest, TheNextEndpointAnswersWhenOneStalls) {
  publish("1.3.0", program("1.3.0"));
  // Copied after publishing, so both mirrors hold the same document and package.
  fs::copy(tmp / "www" / "m1", tmp / "www" / "m2", fs::copy_options::recursive);
  settings.endpoints = {server->base_url() + "m1/update/{{target}}-{{arch}}.json",
                        server->base_url() + "m2/update/{{target}}-{{arch}}.json"};
  // The fault is tied to the path under m1, so m2's copy still answers.
  server->set_fault("/m1/update/linux-x86_64.json", test::Fault{.stall_before_head = 10s});
  auto found = check(settings);
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(found->has_value());
  // The relative package address follows the mirror that answered.
  EXPECT_EQ((*found)->url, server->base_url() + "m2/update/Brimholt2-1.3.0-linux-x86_64");
}

TEST_F(UpdaterTest, AMirrorWithAForeignDocumentIsSkipped) {
  publish("1.3.0", program("1.3.0"));
  fs::copy(tmp / "www" / "m1", tmp / "www" / "m2", fs::copy_options::recursive);
  // Published after the copy, so only m1, which is asked first, offers the foreign 9.0.0. Since
  // update calls check once and installs what it returns, check itself must pass over that
  // document despite its higher version.
  publish("9.0.0", program("9.0.0"), "other.key");
  settings.endpoints = {server->base_url() + "m1/update/{{target}}-{{arch}}.json",
                        server->base_url() + "m2/update/{{target}}-{{arch}}.json"};
  auto done = update();
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->version, "1.3.0");
  EXPECT_EQ(run_and_read(exe), "1.3.0\n");
}

TEST_F(UpdaterTest, WhenEveryEndpointFailsTheLastCauseIsNamed) {
  // Nothing has been published: the closed port fails first, then the mirror answers 404, and the
  // error must carry the second cause.
  auto found = check(settings);
  ASSERT_FALSE(found);
  EXPECT_NE(found.error().find(server->base_url() + "m1/update/linux-x86_64.json: the server answered 404"),
            std::string::npos)
      << found.error();
}

TEST_F(UpdaterTest, ThePublishToolSignsInTheLegacyFormOnRequest) {
  test::write_file(tmp / "build" / "Brimholt2", program("2.0.0"));
  // Without --key the tool must exit with 2. run_quiet gives -1 when a program cannot be started,
  // so a missing tool does not pass for this refusal.
  EXPECT_EQ(test::run_quiet({B2_PUBLISH_UPDATE, "--version", "2.0.0", (tmp / "build" / "Brimholt2").string(),
                             (tmp / "www" / "m1").string()}),
            2);  // no key
  // The notes hold shell metacharacters on purpose. They must reach the document letter for
  // letter, which would not happen if a shell expanded them on the way.
  ASSERT_EQ(test::run_quiet({B2_PUBLISH_UPDATE, "--key", (tmp / "ours.key").string(), "--version", "2.0.0", "--legacy",
                             "--notes", "n; $(touch x) 'quoted'", (tmp / "build" / "Brimholt2").string(),
                             (tmp / "www" / "m1").string()}),
            0);
  EXPECT_EQ(doc()["notes"], "n; $(touch x) 'quoted'");
  auto sig = parse_signature(doc()["signature"].get<std::string>());
  ASSERT_TRUE(sig) << sig.error();
  EXPECT_FALSE(sig->prehashed);
  // The signature form was checked above; this shows that the updater also accepts and installs
  // what the separate tool has published.
  auto done = update();
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(run_and_read(exe), "2.0.0\n");
}

TEST(UpdaterParts, EndpointTemplateAndKeyFile) {
  EXPECT_EQ(fill_endpoint("http://h/m1/update/{{target}}-{{arch}}.json", "linux", "x86_64"),
            "http://h/m1/update/linux-x86_64.json");
  // In turn: text that is not Base64, a key file with no key line, and a signature with all four
  // lines in place whose encoded parts hold just three bytes each.
  EXPECT_FALSE(parse_public_key_base64("not base64!"));
  EXPECT_FALSE(parse_public_key_file("untrusted comment: x\n"));
  EXPECT_FALSE(parse_signature("untrusted comment: x\nAAAA\ntrusted comment: y\nAAAA\n"));
}

}  // namespace
}  // namespace b2::shell::updater

namespace b2::shell::updater {
namespace {

// Checks the configuration the program is built with, not the fixture's settings: its public key
// must parse, and its endpoints must follow the mirror list in the same order.
TEST(UpdaterParts, TheBuildsKeyAndEndpoints) {
  const AppContext ctx = config::build_app_context(AssetTable{});
  auto key = parse_public_key_base64(ctx.updater.pubkey);
  EXPECT_TRUE(key) << key.error();
  // Must stop the test on a mismatch, because the loop below indexes three endpoints.
  ASSERT_EQ(ctx.updater.endpoints.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    // The path is appended directly, so each mirror base has to end with a slash. The expected
    // name is fixed to linux-x86_64, so the test holds only for a build with that target and
    // architecture.
    EXPECT_EQ(fill_endpoint(ctx.updater.endpoints[i], ctx.updater.target, ctx.updater.arch),
              std::string(build::kMirrorBases[i]) + "update/linux-x86_64.json");
  }
}

}  // namespace
}  // namespace b2::shell::updater
