#include "app/commands.hpp"
#include "app/news.hpp"
#include "patcher/pending.hpp"

namespace b2::app {

patcher::EventSink page_events(shell::App& app) {
  shell::App* a = &app;
  return [a](std::string_view event, std::string_view payload) -> Status {
    shell::emit_json(*a, event, std::string(payload));
    return {};
  };
}

CommandEnv production_env(AppState& state) {
  CommandEnv env;
  env.state = &state;
  env.run_patch = [](const patcher::EventSink& events, const std::filesystem::path& folder) {
    return patcher::run_patch(events, folder);
  };
  env.has_pending_updates = [](const std::filesystem::path& folder) { return patcher::has_pending_updates(folder); };
  env.fetch_news = [] { return fetch_news(); };
  return env;
}

}  // namespace b2::app
