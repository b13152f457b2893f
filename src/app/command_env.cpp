/*
 * Connects the commands to the real patch engine and news source, and turns a host into an event
 * sink. The optional resolution source stays empty, so dispatch_command falls back to
 * display_sizes.
 */
#include "app/commands.hpp"
#include "app/news.hpp"
#include "patcher/pending.hpp"

namespace b2::app {

patcher::EventSink page_events(shell::Host& host) {
  shell::Host* h = &host;
  return [h](std::string_view event, std::string_view payload) -> Status {
    h->emit_json(event, std::string(payload));
    return {};
  };
}

CommandEnv production_env(AppState& state) {
  CommandEnv env;
  // Only the address is kept, so the state must outlive every copy of the environment.
  env.state = &state;
  env.run_patch = [](const patcher::EventSink& events, const std::filesystem::path& folder) {
    return patcher::run_patch(events, folder);
  };
  env.has_pending_updates = [](const std::filesystem::path& folder) { return patcher::has_pending_updates(folder); };
  env.fetch_news = [] { return fetch_news(); };
  return env;
}

}  // namespace b2::app
