#pragma once

// The one shared state of the back end: the game client folder and the flag
// that keeps two patch passes from running at once.
//
// Thread safety: the two fields have locks of their own, which are never
// held together. A lock whose holder left by an exception is poisoned: every
// later taker is told so (and the value stays readable for tests).

#include <filesystem>
#include <utility>

#include "platform/poisonable_lock.hpp"

namespace b2::app {

struct AppState {
  explicit AppState(std::filesystem::path client) : client_path(std::move(client)), patching(false) {}

  platform::PoisonableLock<std::filesystem::path> client_path;
  platform::PoisonableLock<bool> patching;  // true while a pass started by "start_patching" runs
};

}  // namespace b2::app
