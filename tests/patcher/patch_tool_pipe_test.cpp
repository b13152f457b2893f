// b2-patch with a standard output nobody reads: on Linux a closed pipe
// raises SIGPIPE, which the tool must set aside. (Windows has no such signal.)

#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <iostream>
#include <string>

#include <gtest/gtest.h>

#include "pass_fixture.hpp"
#include "patch_cli.hpp"

using namespace b2;
namespace fs = std::filesystem;

namespace {

using PatchToolPipe = test::PassFixture;

}  // namespace

// As `b2-patch GAME | true` runs it: standard output is a pipe that nobody
// reads. The pass runs to its end and its exit code is the pass's; so is the
// query's.
TEST_F(PatchToolPipe, AClosedStandardOutputDoesNotEndThePass) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // the child starts afresh, with its own pool and mirror
  add_file("a.bin", test::content_of("a.bin", 5000));
  add_file("Data/b.bin", test::content_of("b.bin", 70000));
  publish();
  EXPECT_EXIT(
      {
        // A new process's disposition (the kit's server has set it aside in
        // this one; its own writes never raise the signal), then what main()
        // does.
        std::signal(SIGPIPE, SIG_DFL);
        tools::ignore_broken_pipes();
        int fds[2];
        if (::pipe(fds) != 0) ::_exit(90);
        ::close(fds[0]);
        ::dup2(fds[1], STDOUT_FILENO);
        const int pass = tools::patch_cli({client.string()}, std::cout, std::cerr, pass_settings(), pending_settings());
        bool same = true;
        for (const auto& [name, content] : files)
          same = same && fs::exists(client / name) && test::read_file(client / name) == content;
        const int query =
            tools::patch_cli({"--pending", client.string()}, std::cout, std::cerr, pass_settings(), pending_settings());
        std::error_code ec;
        fs::remove_all(root.path(), ec);  // _exit skips the fixture's clean-up
        std::cerr << "pass " << pass << " files " << same << " query " << query << std::endl;
        ::_exit(pass == 0 && same && query == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "pass 0 files 1 query 0");
}
