/*
 * Keeps one logger per target, all fed from a shared list of sinks. A write finds or makes its
 * target's logger under the registry mutex and logs after that lock is released. Replacing the
 * sinks changes both the loggers already made and the list that later ones copy. The first use of
 * the registry installs a standard error sink.
 */
#include "platform/log.hpp"

#include <map>
#include <mutex>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_sinks.h>

namespace b2::log {
namespace {

// spdlog's own level names are lower case and say "warning"; the line format
// wants the five upper-case words.
class LevelFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    std::string_view name = level_name(msg.level);
    dest.append(name.data(), name.data() + name.size());
  }
  // spdlog clones a pattern formatter together with its custom flags, so each copy needs its own
  // instance.
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelFlag>(); }

 private:
  static std::string_view level_name(spdlog::level::level_enum l) {
    switch (l) {
      case spdlog::level::critical:
      case spdlog::level::err: return "ERROR";
      case spdlog::level::warn: return "WARN";
      case spdlog::level::info: return "INFO";
      case spdlog::level::debug: return "DEBUG";
      default: return "TRACE";
    }
  }
};

struct Registry {
  std::mutex mutex;
  std::vector<spdlog::sink_ptr> sinks;                                          // guarded by mutex
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;  // guarded by mutex
};

Registry& registry() {
  // Never deleted, so code that logs during static destruction still finds a live registry.
  static Registry* r = [] {
    auto* reg = new Registry();
    auto err = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    err->set_formatter(make_line_formatter());
    reg->sinks.push_back(err);
    return reg;
  }();
  return *r;
}

spdlog::level::level_enum to_spdlog(Level l) {
  switch (l) {
    case Level::error: return spdlog::level::err;
    case Level::warn: return spdlog::level::warn;
    case Level::info: return spdlog::level::info;
    case Level::debug: return spdlog::level::debug;
    case Level::trace: return spdlog::level::trace;
  }
  return spdlog::level::trace;
}

}  // namespace

std::unique_ptr<spdlog::formatter> make_line_formatter() {
  auto f = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc, "\n");
  // The flag must be added before set_pattern, which compiles the pattern and would not know '*'
  // otherwise.
  f->add_flag<LevelFlag>('*');
  f->set_pattern("[%Y-%m-%d][%H:%M:%S][%n][%*] %v");
  return f;
}

std::shared_ptr<spdlog::logger> logger(std::string_view target) {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  auto it = reg.loggers.find(target);
  if (it != reg.loggers.end()) return it->second;
  auto lg = std::make_shared<spdlog::logger>(std::string(target), reg.sinks.begin(), reg.sinks.end());
  // The logger itself drops no record by level, which leaves filtering to the sinks; each record
  // is also flushed as it is logged.
  lg->set_level(spdlog::level::trace);
  lg->flush_on(spdlog::level::trace);
  reg.loggers.emplace(std::string(target), lg);
  return lg;
}

void set_sinks(std::vector<spdlog::sink_ptr> new_sinks) {
  auto& reg = registry();
  // A sink owns its formatter, so each gets a new one.
  for (auto& s : new_sinks) s->set_formatter(make_line_formatter());
  std::lock_guard lock(reg.mutex);
  reg.sinks = new_sinks;
  for (auto& [name, lg] : reg.loggers) lg->sinks() = new_sinks;
}

std::vector<spdlog::sink_ptr> sinks() {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  return reg.sinks;
}

void write(std::string_view target, Level level, std::string_view message) {
  // The message goes in as an argument, so braces in it, as in "{id}", are printed and not parsed
  // as a format.
  logger(target)->log(to_spdlog(level), "{}", message);
}

}  // namespace b2::log
