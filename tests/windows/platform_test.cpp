/*
 * Checks the Windows answers of the platform layer: folders, environment, text conversion, error
 * texts, disk space and build facts. The functions under test speak UTF-8 while Windows speaks
 * UTF-16, so many cases compare the two forms of one value. The environment tests change variables
 * of the test process itself and expect each lookup to see the current value.
 */
#include <windows.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "kit/mirror_server.hpp"
#include "platform/app_folders.hpp"
#include "platform/disk_space.hpp"
#include "platform/display_modes.hpp"
#include "platform/os_error.hpp"
#include "platform/os_info.hpp"
#include "platform/windows/wide.hpp"

namespace b2::platform {
namespace {

namespace fs = std::filesystem;

// The folder functions take UTF-8 text, while a path holds wide characters on Windows.
std::string utf8(const fs::path& p) { return win::from_wide(p.native()); }

TEST(WindowsFolders, ExecutableFolderHoldsTheRunningTest) {
  const fs::path folder = fs::path(win::to_wide(platform::executable_folder()));
  // Tied to the file name of this test program; renaming the target means changing it here too.
  EXPECT_TRUE(fs::exists(folder / "windows_platform_tests.exe")) << folder.string();
}

TEST(WindowsFolders, WriteProbeAcceptsOnlyAWritableFolderAndLeavesNothing) {
  test::TempDir dir;
  EXPECT_TRUE(platform::probe_writable(utf8(dir.path())));
  EXPECT_FALSE(fs::exists(dir.path() / platform::kWriteProbeName));
  test::write_file(dir.path() / "plain", "x");
  // An existing plain file is refused just like a missing path.
  EXPECT_FALSE(platform::probe_writable(utf8(dir.path() / "plain")));
  EXPECT_FALSE(platform::probe_writable(utf8(dir.path() / "missing")));
}

TEST(WindowsFolders, EnvironmentTellsUnsetFromEmptyAndKeepsUnicode) {
  ASSERT_TRUE(SetEnvironmentVariableW(L"B2_TEST_EMPTY", L""));
  // The letter U+0218 is one UTF-16 unit here and becomes the two UTF-8 bytes C8 98 in the
  // expected text below.
  ASSERT_TRUE(SetEnvironmentVariableW(L"B2_TEST_TEXT", L"C:\\Jocuri\\\u0218tefan"));
  // A null value deletes the variable, whereas the empty string above keeps it defined.
  SetEnvironmentVariableW(L"B2_TEST_UNSET", nullptr);
  EXPECT_EQ(platform::env("B2_TEST_EMPTY"), std::optional<std::string>(""));
  EXPECT_EQ(platform::env("B2_TEST_TEXT"), std::optional<std::string>("C:\\Jocuri\\\xC8\x98tefan"));
  EXPECT_EQ(platform::env("B2_TEST_UNSET"), std::nullopt);
}

TEST(WindowsFolders, UserDataFolderIsLocalAppData) {
  ASSERT_TRUE(SetEnvironmentVariableW(L"LOCALAPPDATA", L"D:\\data"));
  EXPECT_EQ(platform::user_data_folder(), std::optional<std::string>("D:\\data"));
  SetEnvironmentVariableW(L"LOCALAPPDATA", nullptr);
  EXPECT_EQ(platform::user_data_folder(), std::nullopt);
}

TEST(WindowsText, WideConversionReplacesALoneSurrogate) {
  // A surrogate without its partner has no UTF-8 form and turns into U+FFFD, the bytes EF BF BD.
  // The literal is split because a hex escape would otherwise take in the following "b" as another
  // digit.
  EXPECT_EQ(win::from_wide(std::wstring(L"a") + wchar_t(0xD800) + L"b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(win::to_wide("\xC8\x98"), std::wstring(1, wchar_t(0x0218)));
}

TEST(WindowsText, SystemErrorsCarryTheWindowsMessageAndCode) {
  // File not found, access denied and sharing violation.
  for (int code : {2, 5, 32}) {
    const std::string text = system_error_text(code);
    EXPECT_TRUE(text.ends_with(" (os error " + std::to_string(code) + ")")) << text;
    EXPECT_FALSE(text.starts_with("Unknown error")) << text;
    // Windows ends its message texts with a line break, which must not reach a one-line log
    // record.
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
  }
}

TEST(WindowsDisk, FreeSpaceOfAFolderAndItsDriveRoot) {
  test::TempDir dir;
  auto space = volume_space(dir.path());
  ASSERT_TRUE(space) << space.error();
  EXPECT_GT(space->free_bytes, 0u);
  EXPECT_GE(space->total_bytes, space->free_bytes);
  // None of the three nested folders exists, yet the drive root must still be found.
  auto root = volume_path(dir.path() / "not" / "made" / "yet");
  ASSERT_TRUE(root) << root.error();
  // The root comes with its trailing backslash, as in "C:\".
  EXPECT_TRUE(root->native().ends_with(L":\\")) << root->string();
  EXPECT_EQ(fs::path(dir.path()).root_name(), root->root_name());
  auto none = volume_space(dir.path() / "missing");
  ASSERT_FALSE(none);
  // Windows may report a missing folder as path not found (3) or file not found (2).
  EXPECT_TRUE(none.error().ends_with("(os error 3)") || none.error().ends_with("(os error 2)")) << none.error();
}

TEST(WindowsSystem, BuildAndModesAnswer) {
  // These values hold for the 32-bit build, the one this test is written for.
  EXPECT_STREQ(platform::build_architecture(), "x86");
  EXPECT_EQ(platform::build_pointer_bits(), 32);
  EXPECT_STREQ(platform::os_family(), "Windows");
  auto modes = display_modes();
  ASSERT_TRUE(modes);
  // How many modes there are depends on the machine, so only the listed ones are checked.
  for (const auto& m : *modes) EXPECT_GT(m.width, 0u);
}

}  // namespace
}  // namespace b2::platform
