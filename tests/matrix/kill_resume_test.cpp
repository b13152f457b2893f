// Kill and resume: the patch command gets SIGKILL at seeded random moments
// of its pass, a fixed number of times, and a last run must then leave
// every file correct with no compressed copy or side file behind.

#include <algorithm>
#include <chrono>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "run_kit.hpp"

using namespace b2;
using namespace b2::matrix;

namespace {

constexpr int kKills = 12;

struct Case {
  const char* label;
  std::uint32_t seed;
  bool installed_before;  // the client starts from an older release
};

class KillResume : public ::testing::TestWithParam<Case> {};

TEST_P(KillResume, EveryFileEndsCorrect) {
  const Case c = GetParam();
  World w;
  if (c.installed_before) {
    for (int i = 0; i < 24; ++i) test::write_file(w.client / fmt::format("pack/p{:02}.pak", i), "old release");
  }
  for (int i = 0; i < 24; ++i) {
    const std::string name = fmt::format("pack/p{:02}.pak", i);
    w.add_file(name, content_of(name, 40'000 + 9'000 * static_cast<std::size_t>(i)));
  }
  w.add_file("plain.dat", content_of("plain.dat", 150'000));
  ASSERT_TRUE(w.publish({"--no-zst", "plain.dat"}));
  // A slow body keeps each pass long enough to be cut at many points: the
  // downloads, the decoding, the hash check and the moves.
  for (int m = 1; m <= 3; ++m) {
    for (const auto& [name, content] : w.files) {
      const test::Fault slow{.trickle_bytes = 16 * 1024, .trickle_every = std::chrono::milliseconds(2)};
      w.server->set_fault(fmt::format("/m{}/files/{}", m, name), slow);
      w.server->set_fault(fmt::format("/m{}/files/{}.zst", m, name), slow);
    }
  }
  const std::array<std::string, 3> bases{w.base(1), w.base(2), w.base(3)};
  const Fingerprint outside_before = fingerprint_except(w.root.path(), w.client);
  const Fingerprint players_before = fingerprint(w.client);

  // How long an uncut pass takes here, on a copy, bounds the moments.
  World probe;
  probe.files = w.files;
  fs::create_directories(probe.client);
  const RunOutcome full = run_patch(bases, probe.client, RunLimits{});
  ASSERT_EQ(full.exit_code, 0) << full.out << full.err;
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(full.took);

  std::mt19937 rng(c.seed);
  std::uniform_int_distribution<std::int64_t> at(0, std::max<std::int64_t>(span.count(), 1000));
  int killed = 0;
  std::set<std::string> killed_side_suffixes;
  for (int i = 0; i < kKills; ++i) {
    const RunOutcome r = run_patch(bases, w.client, RunLimits{}, std::chrono::microseconds(at(rng)));
    if (!r.exited) {
      ++killed;
      killed_side_suffixes.insert(fmt::format(".bak{}", r.pid));
    } else {
      EXPECT_EQ(r.exit_code, 0) << r.out << r.err.substr(0, 4000);
    }
  }
  EXPECT_GT(killed, 0);  // the moments fell inside passes

  const RunOutcome last = run_patch(bases, w.client, RunLimits{});
  ASSERT_TRUE(last.exited);
  EXPECT_EQ(last.exit_code, 0) << last.out << last.err.substr(0, 4000);
  EXPECT_EQ(w.wrong_files(), std::vector<std::string>{});
  // A pass removes only its own side files: an old file moved aside by a
  // pass that was killed before it could delete it stays, since another
  // process may still hold it. Nothing else may be left.
  std::vector<std::string> left = w.leftovers();
  std::erase_if(left, [&](const std::string& name) {
    const auto suffix = name.rfind(".bak");
    return suffix != std::string::npos && killed_side_suffixes.contains(name.substr(suffix));
  });
  EXPECT_EQ(left, std::vector<std::string>{});
  EXPECT_EQ(fingerprint_except(w.root.path(), w.client), outside_before);
  const Fingerprint players_after = fingerprint(w.client);
  for (const auto& [name, text] : player_files()) EXPECT_EQ(players_after.at(name), players_before.at(name)) << name;
}

INSTANTIATE_TEST_SUITE_P(Seeds, KillResume,
                         ::testing::Values(Case{"fresh_seed1", 1, false}, Case{"fresh_seed2", 2, false},
                                           Case{"upgrade_seed3", 3, true}),
                         [](const auto& p) { return std::string(p.param.label); });

}  // namespace
