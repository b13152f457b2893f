#pragma once

// The back end's ten commands and the dispatcher that selects them by name.

#include <filesystem>
#include <functional>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "launcher/launch.hpp"
#include "patcher/patch_pass.hpp"
#include "patcher/progress.hpp"
#include "platform/result.hpp"
#include "shell/host.hpp"
#include "shell/page_call.hpp"

namespace b2::app {

// What "start_patching" answers when a pass ends without error; the page
// receives patcher::patch_result_json of it, as b2-patch prints it.
using PatchResult = patcher::PatchResult;

// The seams of the commands: production wires the real patch engine and
// launch waits; tests replace what would take long or touch the world.
struct CommandEnv {
  AppState* state = nullptr;
  launcher::LaunchWaits launch_waits;
  // One patch pass over the folder, sending its events to the sink.
  std::function<Result<PatchResult>(const patcher::EventSink&, const std::filesystem::path&)> run_patch;
  std::function<Result<bool>(const std::filesystem::path&)> has_pending_updates;
  std::function<Result<nlohmann::ordered_json>()> fetch_news;
  // The display sizes; empty: the system's display modes, or the monitors'
  // sizes where it names none.
  std::function<std::vector<std::string>(shell::Host&)> available_resolutions;
};

// The production seams around `state`.
CommandEnv production_env(AppState& state);

// Selects the command by its exact name and runs it: a synchronous command
// answers before this returns, an asynchronous one from its task. False for
// a name that is not a command (the call is left to the shell's own text).
// The windows are reached through `host` only, so any shell that provides
// one can run the commands.
bool dispatch_command(shell::Host& host, const CommandEnv& env, shell::CommandCall& call);

// Where a pass started by the page sends its events: every page of `host`,
// each payload as the engine wrote it. `host` must outlive the sink.
patcher::EventSink page_events(shell::Host& host);

// Individual commands, for tests and for the dispatcher.
Result<PatchResult> start_patching(const patcher::EventSink& events, const CommandEnv& env);
Result<bool> has_pending_updates_command(const CommandEnv& env);
Result<std::string> launch_game_command(const CommandEnv& env, bool multi_client);
Result<std::string> launch_config_command(const CommandEnv& env);
bool is_game_installed_command(const CommandEnv& env);
bool is_game_running_command(const CommandEnv& env);
void close_splashscreen(shell::Host& host);

}  // namespace b2::app
