#include "patch_cli.hpp"

#include <csignal>
#include <mutex>

#include "patcher/progress.hpp"
#include "platform/path_text.hpp"
#include "platform/runtime.hpp"

namespace b2::tools {

namespace {

constexpr const char* kUsage =
    "usage: b2-patch GAME_FOLDER\n"
    "       b2-patch --pending GAME_FOLDER\n";

// Runs `fn` as a task of the runtime, as the launcher's commands do, and
// waits for it; a fault in it becomes its error text.
template <class T, class F>
Result<T> on_runtime(F fn) {
  auto task = rt::spawn(std::move(fn));
  const auto& outcome = task.wait();  // lives as long as `task`
  if (!outcome) return fail(outcome.error());
  return *outcome;  // the function's own Result<T>
}

}  // namespace

// Windows has no such signal: a write to a closed pipe fails as an error.
void ignore_broken_pipes() {
#ifdef SIGPIPE
  std::signal(SIGPIPE, SIG_IGN);
#endif
}

int patch_cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
              const patcher::PassSettings& pass, const patcher::PendingSettings& pending) {
  const bool query = args.size() == 2 && args[0] == "--pending";
  if (!(query || (args.size() == 1 && !args[0].starts_with("-"))) || args.back().empty()) {
    err << kUsage;
    return 2;
  }
  const std::filesystem::path game_dir = platform::path_from_utf8(args.back());

  if (query) {
    auto answer = on_runtime<bool>([&] { return patcher::has_pending_updates_with(game_dir, pending); });
    if (!answer) {
      out << patcher::json_string(answer.error()) << '\n' << std::flush;
      return 1;
    }
    out << (*answer ? "true" : "false") << '\n' << std::flush;
    return 0;
  }

  std::mutex out_mutex;
  patcher::EventSink sink = [&](std::string_view, std::string_view payload) -> Status {
    std::lock_guard lock(out_mutex);
    out << payload << '\n' << std::flush;
    if (!out) return fail("standard output is closed");
    return {};
  };
  auto outcome = on_runtime<patcher::PatchResult>([&] { return patcher::run_patch_with(sink, game_dir, pass); });
  std::lock_guard lock(out_mutex);
  if (!outcome) {
    out << patcher::json_string(outcome.error()) << '\n' << std::flush;
    return 1;
  }
  out << patcher::patch_result_json(*outcome) << '\n' << std::flush;
  return 0;
}

}  // namespace b2::tools
