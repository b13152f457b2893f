/*
 * Starts a program from the client folder and reports the outcome as text. The game is checked on
 * disk, spawned, watched for a while and only then called launched; an exit within that time
 * becomes an error with a hint looked up by exit code. The configuration tool takes the same path
 * without the watch. The waits block the calling thread.
 */
#include "launcher/launch.hpp"

#include <thread>

#include <fmt/format.h>

#include "platform/log.hpp"
#include "platform/path_text.hpp"
#include "platform/process.hpp"

namespace b2::launcher {
namespace {

struct Hint {
  std::uint32_t code;
  std::string_view text;
};

constexpr Hint EXIT_CODE_HINTS[] = {
    {0xC0000005u, "acces invalid la memorie (fisier corupt sau antivirus)"},
    {0xC000007Bu, "DLL pe 64 de biti intr-un client pe 32 de biti (sau invers)"},
    {0xC0000135u, "lipseste un DLL de care are nevoie clientul"},
    {0xC0000142u, "un DLL nu s-a putut initializa"},
    {0xC0000409u, "stiva compromisa"},
};

// Follows links, like the file-system query before a start.
bool exists_following_links(const std::filesystem::path& p) {
  // The error_code form keeps a failed query from throwing.
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::status(p, ec));
}

// The leading space and the brackets belong to the hint, so a code without one leaves no gap in
// the message.
std::string hint_text(std::uint32_t code) {
  std::string_view h = exit_code_hint(code);
  return h.empty() ? std::string() : fmt::format(" ({})", h);
}

Result<platform::ChildProcess> spawn_game_process(const std::filesystem::path& exe, const std::filesystem::path& cwd) {
  auto child = platform::spawn_child(exe, cwd);
  if (!child) {
    std::string text = fmt::format("Failed to launch game: {}", child.error());
    log::error(log::kLauncher, "{}", text);
    return fail(text);
  }
  return *child;
}

}  // namespace

std::string_view exit_code_hint(std::uint32_t code) {
  for (const Hint& h : EXIT_CODE_HINTS)
    if (h.code == code) return h.text;
  return {};
}

// The code is shown signed and in hexadecimal: 0xC0000005 reads "cod -1073741819 / 0xC0000005",
// followed by its hint in brackets.
std::string early_exit_text(std::uint32_t code) {
  return fmt::format(
      "Jocul s-a inchis imediat dupa pornire (cod {} / 0x{:08X}){}.\nVerifica antivirusul si incearca o reparare din patcher.",
      static_cast<std::int32_t>(code), code, hint_text(code));
}

Result<std::string> launch_game(const std::filesystem::path& client_path, bool multi_client, const LaunchWaits& waits) {
  const std::filesystem::path exe = client_path / kGameExe;
  if (!exists_following_links(exe)) {
    std::string text = fmt::format("Game binary not found: {}", platform::path_to_utf8(exe));
    log::error(log::kLauncher, "{}", text);
    return fail(text);
  }

  auto first = spawn_game_process(exe, client_path);
  if (!first) return fail(first.error());

  std::this_thread::sleep_for(waits.watch);

  // Any exit within the watch counts as a failure, code 0 included, since the test is whether a
  // code exists and not its value.
  if (auto code = platform::poll_exit(*first)) {
    log::error(log::kLauncher, "Game exited immediately: exit code {} (0x{:08X}){} \u2014 exe: {}",
               static_cast<std::int32_t>(*code), *code, hint_text(*code), platform::path_to_utf8(exe));
    return fail(early_exit_text(*code));
  }

  Result<std::string> answer = std::string("Game launched successfully.");
  if (!multi_client) {
    log::info(log::kLauncher, "Game launched and still running after 1.5s");
  } else {
    // This pause comes on top of the watch, so with the default waits a double start takes at
    // least 2 seconds.
    std::this_thread::sleep_for(waits.second_start);
    auto second = spawn_game_process(exe, client_path);
    if (!second) {
      // The first client keeps running; the call still answers with the second one's error, after
      // releasing the first below.
      answer = fail(second.error());
    } else {
      platform::release_child(*second);
      log::info(log::kLauncher, "Launched 2 game clients");
      answer = std::string("Launched 2 game clients.");
    }
  }
  platform::release_child(*first);
  return answer;
}

Result<std::string> launch_config(const std::filesystem::path& client_path) {
  const std::filesystem::path exe = client_path / kConfigExe;
  if (!exists_following_links(exe))
    return fail(fmt::format("Config binary not found: {}", platform::path_to_utf8(exe)));
  auto child = platform::spawn_child(exe, client_path);
  if (!child) return fail(fmt::format("Failed to launch config: {}", child.error()));
  // Success here means only that the process was created; an early exit goes unnoticed.
  platform::release_child(*child);
  return std::string("Config launched successfully.");
}

}  // namespace b2::launcher
