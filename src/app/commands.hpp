#pragma once

// The back end's ten commands and the dispatcher that selects them by name.

#include <filesystem>
#include <functional>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "launcher/launch.hpp"
#include "patcher/patch_pass.hpp"
#include "platform/result.hpp"
#include "shell/shell.hpp"

namespace b2::app {

// What "start_patching" answers when a pass ends without error.
using PatchResult = patcher::PatchResult;
// The object the page receives, keys in the order of the record.
nlohmann::ordered_json patch_result_value(const PatchResult& r);

// The seams of the commands: production wires the real patch engine and
// launch waits; tests replace what would take long or touch the world.
struct CommandEnv {
  AppState* state = nullptr;
  launcher::LaunchWaits launch_waits;
  // One patch pass over the folder, sending its events to the sink.
  std::function<Result<PatchResult>(shell::App*, const std::filesystem::path&)> run_patch;
  std::function<Result<bool>(const std::filesystem::path&)> has_pending_updates;
  std::function<Result<nlohmann::ordered_json>()> fetch_news;
  // The display sizes; empty result: ask the shell for the monitors.
  std::function<std::vector<std::string>(shell::App&)> available_resolutions;
};

// The production seams around `state`.
CommandEnv production_env(AppState& state);

// Selects the command by its exact name and runs it: a synchronous command
// answers before this returns, an asynchronous one from its task. False for
// a name that is not a command (the call is left to the shell's own text).
bool dispatch_command(shell::App& app, const CommandEnv& env, shell::CommandCall& call);

// Individual commands, for tests and for the dispatcher.
Result<PatchResult> start_patching(shell::App* app, const CommandEnv& env);
Result<bool> has_pending_updates_command(const CommandEnv& env);
Result<std::string> launch_game_command(const CommandEnv& env, bool multi_client);
Result<std::string> launch_config_command(const CommandEnv& env);
bool is_game_installed_command(const CommandEnv& env);
bool is_game_running_command(const CommandEnv& env);
void close_splashscreen(shell::App& app);

}  // namespace b2::app
