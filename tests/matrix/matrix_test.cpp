// The fault matrix: every file in rows/ is one fault (or one hostile input)
// with its expected outcome, played through the patch command against the
// loopback fault server. See rows/README.md for the fields.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "patcher/local_path.hpp"
#include "patcher/remote_path.hpp"
#include "run_kit.hpp"

using namespace b2;
using namespace b2::matrix;
using nlohmann::json;

namespace {

// The sanitizer build (Debug, AddressSanitizer) runs the same rows several
// times slower, and its quarantine keeps up to 256 MiB of freed memory
// resident, so there the time bounds stretch and the resident size is no
// measure of the program's own memory.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kSlowdown = 4;
constexpr bool kMeasureMemory = false;
#else
constexpr int kSlowdown = 1;
constexpr bool kMeasureMemory = true;
#endif

std::vector<fs::path> row_files() {
  std::vector<fs::path> rows;
  for (const auto& e : fs::directory_iterator(B2_MATRIX_ROWS))
    if (e.path().extension() == ".json") rows.push_back(e.path());
  std::ranges::sort(rows);
  return rows;
}

// The member `key`, or an empty value of the row.
const json& field(const json& j, const char* key) {
  static const json none = json::object();
  return j.contains(key) ? j.at(key) : none;
}

json load(const fs::path& p) {
  std::ifstream in(p);
  return json::parse(in);
}

// The game every row starts from; a row's "game" adds or replaces files.
void make_game(World& w, const json& row) {
  w.add_file("a.bin", content_of("a.bin", 300'000));
  w.add_file("data/b.pak", content_of("data/b.pak", 100'000));
  w.add_file("data/sub/c.txt", content_of("c", 5'000));
  w.add_file("maps/new map+1.pak", content_of("map", 20'000));
  for (const auto& [name, size] : field(row, "game").items())
    w.add_file(name, content_of(name, size.get<std::size_t>()));
}

test::Fault fault_of(const json& f) {
  using std::chrono::milliseconds;
  test::Fault out;
  out.status = f.value("status", 0);
  if (f.contains("body")) out.body = f["body"].get<std::string>();
  if (f.contains("drop_after")) out.drop_after = f["drop_after"].get<std::size_t>();
  out.stall_before_head = milliseconds(f.value("stall_before_head_ms", 0));
  if (f.contains("stall_at")) out.stall_at = f["stall_at"].get<std::size_t>();
  out.stall_for = milliseconds(f.value("stall_for_ms", 0));
  out.trickle_bytes = f.value("trickle_bytes", std::size_t{0});
  out.trickle_every = milliseconds(f.value("trickle_every_ms", 0));
  out.ignore_range = f.value("ignore_range", false);
  if (f.contains("wrong_offset")) out.wrong_offset = f["wrong_offset"].get<std::uint64_t>();
  out.answer_416 = f.value("answer_416", false);
  if (f.contains("times")) out.times = f["times"].get<int>();
  return out;
}

// The decoded request paths a fault entry names, on the mirrors it names.
std::vector<std::string> fault_paths(const json& f) {
  std::vector<int> mirrors = f.value("mirrors", std::vector<int>{1, 2, 3});
  std::vector<std::string> rel;
  if (f.contains("file")) {
    const std::string name = f["file"];
    const std::string variant = f.value("copy", "both");
    if (variant != "zst") rel.push_back("files/" + name);
    if (variant != "plain") rel.push_back("files/" + name + ".zst");
  } else {
    rel.push_back(f["path"]);
  }
  std::vector<std::string> out;
  for (int m : mirrors)
    for (const auto& r : rel) out.push_back(fmt::format("/m{}/{}", m, r));
  return out;
}

// A body text made on the fly: a compression bomb, a stream that decodes
// longer than announced, an endless document.
std::string made_body(const World& w, const json& spec) {
  const std::string kind = spec["kind"];
  if (kind == "zeros_zst") return zstd_of_zeros(spec["bytes"].get<std::uint64_t>());
  if (kind == "longer_zst") {
    const std::string& content = w.files.at(spec["file"].get<std::string>());
    return zstd_compress(content + std::string(spec["extra"].get<std::size_t>(), 'x'));
  }
  if (kind == "longer_plain") {
    const std::string& content = w.files.at(spec["file"].get<std::string>());
    return content + std::string(spec["extra"].get<std::size_t>(), 'x');
  }
  if (kind == "repeat") {
    const std::string head = spec.value("head", "");
    const std::string unit = spec["unit"];
    std::string out = head;
    const std::size_t bytes = spec["bytes"];
    out.reserve(bytes);
    while (out.size() < bytes) out += unit;
    return out;
  }
  ADD_FAILURE() << "unknown body kind " << kind;
  return {};
}

// Extra manifest entries: {"fileName", "content"} with the true size and
// hash, the content served where a client would ask for it.
void add_entries(World& w, const json& entries, const std::string& document) {
  const fs::path doc = w.www / "m1" / document;
  json list = json::parse(test::read_file(doc));
  for (const auto& e : entries) {
    const std::string name = e["fileName"];
    const std::string content = e.value("content", "");
    list.push_back({{"fileName", name}, {"size", content.size()}, {"hash", xxh3(content)}});
    for (int m = 1; m <= 3; ++m) {
      const std::string at = fmt::format("/m{}/files/{}", m, patcher::remote_path(name));
      w.server->set_body(at, content);
    }
  }
  test::write_file(doc, list.dump());
}

class FaultMatrix : public ::testing::TestWithParam<fs::path> {};

TEST_P(FaultMatrix, Row) {
  const json row = load(GetParam());
  SCOPED_TRACE(row.value("about", ""));
  World w;
  make_game(w, row);
  ASSERT_TRUE(w.publish(row.value("publish_args", std::vector<std::string>{})));

  if (row.contains("manifest_add")) add_entries(w, row["manifest_add"], "files.json");
  if (row.contains("manifest_set")) {
    // Fields of published entries changed: a wrong hash, a wrong size.
    const fs::path doc = w.www / "m1" / "files.json";
    json list = json::parse(test::read_file(doc));
    for (auto& entry : list)
      for (const auto& [key, value] : field(row["manifest_set"], entry["fileName"].get<std::string>().c_str()).items())
        entry[key] = value;
    test::write_file(doc, list.dump());
  }
  if (row.contains("delete_list")) test::write_file(w.www / "m1" / "files_delete.json", row["delete_list"].dump());
  if (row.contains("documents"))
    for (const auto& [name, text] : row["documents"].items()) test::write_file(w.www / "m1" / name, text);

  for (const auto& f : field(row, "faults")) {
    test::Fault fault = fault_of(f);
    if (f.contains("made_body")) fault.body = made_body(w, f["made_body"]);
    for (const auto& p : fault_paths(f)) w.server->set_fault(p, fault);
  }

  // The client folder as the row wants it before the pass.
  const json& setup = field(row, "setup");
  if (setup.value("installed", false))
    for (const auto& [name, content] : w.files) test::write_file(w.client / name, content);
  for (const auto& [name, text] : field(setup, "write").items())
    test::write_file(w.client / name, text.get<std::string>());
  for (const auto& name : setup.value("folders", std::vector<std::string>{}))
    test::write_file(w.client / name / "keep.txt", "the player's folder");
  for (const auto& [name, to] : field(setup, "links").items()) {
    fs::create_directories((w.client / name).parent_path());
    fs::create_directory_symlink(to.get<std::string>(), w.client / name);
  }
  if (setup.contains("partial_zst")) {
    // The first N bytes of the published compressed copy where the client
    // keeps its own (N past the end: the whole copy).
    const std::string name = setup["partial_zst"]["file"];
    const std::string zst = test::read_file(w.www / "m1" / "files" / (name + ".zst"));
    const std::string part = zst.substr(0, setup["partial_zst"]["bytes"].get<std::size_t>());
    test::write_file(patcher::compressed_copy_path(patcher::local_target(w.client, name)), part);
  }
  pid_t running = -1;
  if (setup.contains("running")) {
    // A program started from the file that the pass must replace.
    const fs::path exe = w.client / setup["running"].get<std::string>();
    fs::create_directories(exe.parent_path());
    fs::copy_file("/bin/sleep", exe, fs::copy_options::overwrite_existing);
    fs::permissions(exe, fs::perms::owner_all);
    running = ::fork();
    if (running == 0) {
      ::execl(exe.c_str(), exe.c_str(), "30", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Wait until the program really runs from that file.
    for (int i = 0; i < 2000; ++i) {
      std::error_code ec;
      if (fs::read_symlink(fmt::format("/proc/{}/exe", running), ec) == exe) break;
      ::usleep(1000);
    }
  }
  for (const auto& name : setup.value("read_only", std::vector<std::string>{})) {
    fs::create_directories(w.client / name);
    fs::permissions(w.client / name, fs::perms::owner_read | fs::perms::owner_exec);
  }

  std::array<std::string, 3> bases{w.base(1), w.base(2), w.base(3)};
  const std::uint16_t refused_port = test::closed_port();
  const json& mirrors = field(row, "mirrors");
  for (std::size_t i = 0; mirrors.is_array() && i < mirrors.size() && i < 3; ++i)
    if (mirrors[i] == "refused") bases[i] = fmt::format("http://127.0.0.1:{}/m{}/", refused_port, i + 1);

  RunLimits limits;
  const json& bound = field(row, "bound");
  limits.time = std::chrono::milliseconds(bound.value("ms", 20'000)) * kSlowdown;
  limits.max_rss_kib = bound.value("mib", 200) * 1024;
  if (setup.contains("file_size_limit")) limits.file_size_limit = setup["file_size_limit"].get<std::uint64_t>();

  const Fingerprint players_before = fingerprint(w.client);
  const Fingerprint outside_before = fingerprint_except(w.root.path(), w.client);

  const RunOutcome r = run_patch(bases, w.client, limits);

  if (running > 0) {
    ::kill(running, SIGKILL);
    ::waitpid(running, nullptr, 0);
  }
  for (const auto& name : setup.value("read_only", std::vector<std::string>{}))
    fs::permissions(w.client / name, fs::perms::owner_all);

  SCOPED_TRACE(fmt::format("stdout:\n{}\nstderr:\n{}", r.out, r.err.substr(0, 4000)));
  ASSERT_TRUE(r.exited) << "no answer within " << limits.time.count() << " ms";
  if (kMeasureMemory) {
    EXPECT_LE(r.max_rss_kib, limits.max_rss_kib) << "memory bound";
  }

  const json& expect = field(row, "expect");
  if (expect.contains("error") || expect.contains("error_prefix")) {
    EXPECT_EQ(r.exit_code, 1);
    // "{server}" stands for the fault server's host and port, "{refused}"
    // for the refusing port's. A prefix is for texts that end with the
    // system's own words of the moment ("after 0 ms").
    const bool whole = expect.contains("error");
    std::string text = expect[whole ? "error" : "error_prefix"];
    const auto put = [&text](std::string_view key, const std::string& value) {
      for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
        text.replace(at, key.size(), value);
    };
    put("{server}", fmt::format("127.0.0.1:{}", w.server->port()));
    put("{refused}", fmt::format("127.0.0.1:{}", refused_port));
    if (whole) {
      EXPECT_EQ(r.last_line, json(text).dump());
    } else {
      const json got = json::parse(r.last_line, nullptr, false);
      ASSERT_TRUE(got.is_string()) << r.last_line;
      EXPECT_TRUE(got.get<std::string>().starts_with(text)) << got.get<std::string>() << "\ndoes not start with\n"
                                                            << text;
    }
  } else {
    EXPECT_EQ(r.exit_code, 0);
    const json result = json::parse(r.last_line, nullptr, false);
    ASSERT_TRUE(result.is_object()) << r.last_line;
    EXPECT_TRUE(result.value("success", false));
    if (expect.contains("message")) {
      EXPECT_EQ(result.value("message", ""), expect["message"].get<std::string>());
    }
    EXPECT_EQ(w.wrong_files(), std::vector<std::string>{});
    EXPECT_EQ(w.leftovers(), std::vector<std::string>{});
  }

  // Nothing outside the game folder changed, and no player's file.
  const Fingerprint outside_after = fingerprint_except(w.root.path(), w.client);
  EXPECT_EQ(outside_after, outside_before) << "written outside the game folder";
  const Fingerprint players_after = fingerprint(w.client);
  for (const auto& [name, text] : player_files()) {
    EXPECT_EQ(players_after.count(name) ? players_after.at(name) : 0, players_before.at(name))
        << "player file " << name;
  }
  for (const auto& name : setup.value("folders", std::vector<std::string>{}))
    EXPECT_TRUE(fs::is_regular_file(w.client / name / "keep.txt")) << name << " moved or emptied";
  for (const auto& name : expect.value("absent", std::vector<std::string>{}))
    EXPECT_FALSE(fs::exists(w.client / name)) << name;

  // Once the fault is gone a pass heals the folder.
  if (expect.value("heals", false)) {
    w.server->clear_faults();
    const RunOutcome again = run_patch({w.base(1), w.base(2), w.base(3)}, w.client, RunLimits{});
    EXPECT_EQ(again.exit_code, 0) << again.out << again.err.substr(0, 4000);
    EXPECT_EQ(w.wrong_files(), std::vector<std::string>{});
    EXPECT_EQ(w.leftovers(), std::vector<std::string>{});
    EXPECT_EQ(fingerprint_except(w.root.path(), w.client), outside_before);
  }
}

std::string row_name(const ::testing::TestParamInfo<fs::path>& info) {
  std::string name = info.param.stem().string();
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Rows, FaultMatrix, ::testing::ValuesIn(row_files()), row_name);

}  // namespace
