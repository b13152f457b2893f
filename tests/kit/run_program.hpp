#pragma once

// Runs one of the build's programs to its end, for tests.

#include <filesystem>
#include <string>
#include <vector>

namespace b2::test {

// Runs argv[0] (a path, not looked up) with the rest as its arguments (UTF-8)
// and answers its exit code, or -1 when it could not run. Its standard output
// goes to `stdout_file` (made afresh), or nowhere when that is empty; its
// standard error is the test's.
int run_program(const std::vector<std::string>& argv, const std::filesystem::path& stdout_file = {});

}  // namespace b2::test
