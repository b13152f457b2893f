#pragma once

// Running the tools and the reference programs from tests.

#include <filesystem>
#include <string>
#include <vector>

namespace b2::test {

struct RunResult {
  int exit_code = -1;  // -1: did not start or did not exit normally
  std::string out;
  std::string err;
};

// Runs argv[0] (looked up in PATH) with the arguments, in `cwd` when given.
RunResult run(const std::vector<std::string>& argv, const std::filesystem::path& cwd = {});

// A fresh folder that is removed with everything in it at the end. Made
// readable for everyone, so a tool run as an unprivileged user can enter it.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& p);
// Creates the parent folders too.
void write_file(const std::filesystem::path& p, const std::string& bytes);

}  // namespace b2::test
