#include "app/commands.hpp"
#include "app/news.hpp"
#include "patcher/pending.hpp"

namespace b2::app {

CommandEnv production_env(AppState& state) {
  CommandEnv env;
  env.state = &state;
  env.run_patch = [](shell::App* app, const std::filesystem::path& folder) {
    // The pass's events reach every web view of the application.
    patcher::EventSink sink = [app](std::string_view event, std::string_view payload) -> Status {
      shell::emit(*app, event, shell::Json::parse(payload));
      return {};
    };
    return patcher::run_patch(sink, folder);
  };
  env.has_pending_updates = [](const std::filesystem::path& folder) { return patcher::has_pending_updates(folder); };
  env.fetch_news = [] { return fetch_news(); };
  return env;
}

}  // namespace b2::app
