/*
 * Runs the page's commands: dispatch_command matches the name, calls the command's function and
 * answers through the call's reply. Patching, the update check and the news run as tasks on the
 * runtime, the rest on the calling thread. The commands share the client folder and the patching
 * flag in AppState, each reached through its own lock.
 */
#include "app/commands.hpp"

#include <fmt/format.h>

#include "app/news.hpp"
#include "launcher/queries.hpp"
#include "platform/display_modes.hpp"
#include "platform/log.hpp"
#include "platform/runtime.hpp"

namespace b2::app {
namespace {

using Json = nlohmann::ordered_json;

void answer(const shell::Reply& reply, const Result<Json>& r) {
  if (r)
    reply.resolve(*r);
  else
    reply.reject(Json(r.error()));
}

template <class T>
Result<Json> to_json(Result<T> r) {
  // Keeps the error as it is; only a success value is converted to JSON.
  if (!r) return fail(r.error());
  return Json(std::move(*r));
}

// Runs an asynchronous command on the runtime; its task answers the call.
template <class F>
void spawn_answering(const shell::Reply& reply, F body) {
  rt::spawn([reply, body = std::move(body)]() mutable { answer(reply, body()); });
}

std::vector<std::string> display_sizes(shell::Host& host) {
  // A failed query and an empty list are treated alike: both fall through to the monitors.
  if (auto modes = platform::display_modes(); modes && !modes->empty()) return launcher::available_resolutions(*modes);
  // Without XRandR (Wayland, or an X server without the extension) the
  // monitors' own sizes are all the modes there are to offer.
  std::vector<platform::DisplayMode> sizes;
  for (const auto& m : host.monitors())
    sizes.push_back({static_cast<std::uint32_t>(m.width), static_cast<std::uint32_t>(m.height), 0});
  return launcher::available_resolutions(sizes);
}

}  // namespace

Result<PatchResult> start_patching(const patcher::EventSink& events, const CommandEnv& env) {
  log::info(log::kApp, "start_patching invoked");
  // Testing and setting the flag under one hold of the lock means that of two simultaneous calls
  // only one gets true. The outer result reports a lock failure, the inner bool whether the claim
  // succeeded.
  auto claimed = env.state->patching.with([](bool& patching) {
    if (patching) return false;
    patching = true;
    return true;
  });
  if (!claimed) return fail(claimed.error());
  if (!*claimed) {
    log::warn(log::kApp, "start_patching: already in progress");
    return fail("Patching already in progress.");
  }
  // Every way out after a successful claim has to go through this, including the early return
  // below.
  auto clear_flag = [&] { (void)env.state->patching.with([](bool& patching) { patching = false; }); };

  // Copies the path out so that the lock is not held during the pass, and other commands can still
  // read the folder meanwhile.
  auto folder = env.state->client_path.with([](std::filesystem::path& p) { return p; });
  if (!folder) {
    clear_flag();
    return fail(folder.error());
  }
  log::info(log::kApp, "start_patching: client_path = {}", folder->string());

  Result<PatchResult> outcome = fail("patch pass ended without an answer");
  try {
    outcome = env.run_patch(events, *folder);
  } catch (...) {
    // The flag must not stay set after a pass that failed inside, or no
    // later pass could ever start in this process.
    clear_flag();
    throw;
  }
  log::info(log::kApp, "start_patching: result ok={}", outcome.has_value());
  clear_flag();
  return outcome;
}

Result<bool> has_pending_updates_command(const CommandEnv& env) {
  auto folder = env.state->client_path.with([](std::filesystem::path& p) { return p; });
  if (!folder) return fail(folder.error());
  return env.has_pending_updates(*folder);
}

Result<std::string> launch_game_command(const CommandEnv& env, bool multi_client) {
  // Unlike the patch pass, the launch runs while the folder's lock is held. There are two layers
  // of result: r fails if the lock does, and *r carries the launcher's own answer.
  auto r = env.state->client_path.with(
      [&](std::filesystem::path& p) { return launcher::launch_game(p, multi_client, env.launch_waits); });
  if (!r) return fail(r.error());
  return *r;
}

Result<std::string> launch_config_command(const CommandEnv& env) {
  auto r = env.state->client_path.with([](std::filesystem::path& p) { return launcher::launch_config(p); });
  if (!r) return fail(r.error());
  return *r;
}

bool is_game_installed_command(const CommandEnv& env) {
  auto r = env.state->client_path.with([](std::filesystem::path& p) { return launcher::is_game_installed(p); });
  // A lock failure reads as not installed, because the answer is a plain bool with no room for an
  // error.
  return r && *r;
}

bool is_game_running_command(const CommandEnv& env) {
  auto folder = env.state->client_path.with([](std::filesystem::path& p) { return p; });
  return folder && launcher::is_game_running(*folder);
}

void close_splashscreen(shell::Host& host) {
  host.close_window("splashscreen");
  // The main window is shown before it is given focus, since a hidden window cannot take it.
  host.show_window("main");
  host.focus_window("main");
}

// Returns true once the name is recognised, even if the command is rejected or its answer comes
// later.
bool dispatch_command(shell::Host& host, const CommandEnv& env, shell::CommandCall& call) {
  const std::string_view name = call.name;
  const shell::Reply& reply = call.reply;

  // Asynchronous commands: the task owns copies of what it needs.
  if (name == "start_patching") {
    // The copied env still points to the one AppState, and events holds a pointer to host, so both
    // must outlive the task. spawn_answering is not used because the success answer is ready-made
    // JSON text.
    rt::spawn([reply, events = page_events(host), env] {
      auto r = start_patching(events, env);
      if (!r) return reply.reject(Json(r.error()));
      // The engine's own text of the result, unparsed.
      reply.resolve_json(patcher::patch_result_json(*r));
    });
    return true;
  }
  if (name == "has_pending_updates") {
    spawn_answering(reply, [env] { return to_json(has_pending_updates_command(env)); });
    return true;
  }
  if (name == "fetch_news") {
    spawn_answering(reply, [env] { return env.fetch_news(); });
    return true;
  }

  // Synchronous commands run here, on the main thread, to their end.
  if (name == "launch_game") {
    // A missing or unusable argument rejects the call before anything is launched.
    auto multi = shell::arg_bool(call, "multiClient");
    if (!multi) {
      reply.reject(Json(multi.error()));
      return true;
    }
    answer(reply, to_json(launch_game_command(env, *multi)));
    return true;
  }
  if (name == "launch_config") {
    answer(reply, to_json(launch_config_command(env)));
    return true;
  }
  if (name == "is_game_running") {
    reply.resolve(is_game_running_command(env));
    return true;
  }
  if (name == "is_game_installed") {
    reply.resolve(is_game_installed_command(env));
    return true;
  }
  if (name == "close_splashscreen") {
    close_splashscreen(host);
    reply.resolve(nullptr);
    return true;
  }
  if (name == "get_app_version") {
    reply.resolve(std::string(launcher::kAppVersion));
    return true;
  }
  if (name == "get_available_resolutions") {
    reply.resolve(env.available_resolutions ? env.available_resolutions(host) : display_sizes(host));
    return true;
  }
  // The reply is left untouched here, so the caller can still answer it.
  return false;
}

}  // namespace b2::app
