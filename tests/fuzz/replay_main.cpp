// Replays a harness's corpus (the seeds and every kept crash) as an
// ordinary test: each input once through the harness, in name order. A
// property that fails aborts with its text after the input's name.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fuzz_check.hpp"

namespace fs = std::filesystem;

TEST(B2_REPLAY_SUITE, EveryInputKeepsTheProperties) {
  std::vector<fs::path> inputs;
  for (const auto& e : fs::recursive_directory_iterator(B2_CORPUS_DIR))
    if (e.is_regular_file()) inputs.push_back(e.path());
  std::ranges::sort(inputs);
  ASSERT_FALSE(inputs.empty()) << "no corpus in " << B2_CORPUS_DIR;
  for (const auto& p : inputs) {
    std::ifstream in(p, std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::fprintf(stderr, "input %s\n", p.c_str());
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
  }
}
