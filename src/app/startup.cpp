#include "app/startup.hpp"

#include "app/commands.hpp"

#include <pthread.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>

#include "app/app_state.hpp"
#include "app/folders.hpp"
#include "app/glib_log.hpp"
#include "app/header.hpp"
#include "app/log_setup.hpp"
#include "app/panic.hpp"
#include "app/second_instance.hpp"
#include "app/setup_app.hpp"
#include "app/updater_fetch.hpp"
#include "config/app_config.hpp"
#include "config/embedded_assets.hpp"
#include "platform/log.hpp"
#include "platform/os_error.hpp"
#include "platform/self_exe.hpp"
#include "shell/shell.hpp"
#include "shell/single_instance.hpp"
#include "shell/updater_semver.hpp"

namespace b2::app {
namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

[[noreturn]] void die(const std::string& report) {
  std::fprintf(stderr, "%s\n", report.c_str());
  std::fflush(stderr);
  std::exit(101);
}

// The page's commands, all reaching `state`.
shell::CommandDispatcher command_dispatcher(AppState& state) {
  return [env = production_env(state)](shell::App& app, shell::CommandCall& call) {
    return dispatch_command(shell::host(app), env, call);
  };
}

struct ContextJob {
  std::optional<shell::AppContext> context;  // written by the start-up thread only
  bool failed = false;
};

void* build_context_thread(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    job->context = config::build_app_context(config::EMBEDDED_ASSETS);
  } catch (...) {
    job->failed = true;
  }
  return nullptr;
}

// Runs build_app_context on a thread with a large stack and waits for it.
shell::AppContext build_context_on_big_stack() {
  ContextJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attr, build_context_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) die(platform::system_error_text("unable to create thread with 8MiB stack", rc));
  pthread_join(thread, nullptr);
  if (job.failed || !job.context) die("the application context failed during its creation");
  return std::move(*job.context);
}

// The running application, for hand-overs that arrive once the loop runs.
shell::App* g_app = nullptr;  // main thread only

// A test build's changes to the configuration.
void apply(const StartOverrides& o, shell::AppContext& ctx) {
  if (o.version) {
    ctx.identity.version = *o.version;
    ctx.package.version_text = *o.version;
    if (auto v = shell::updater::parse_version(*o.version)) {
      ctx.package.version = {static_cast<int>(v->major), static_cast<int>(v->minor), static_cast<int>(v->patch)};
    }
  }
  if (!o.mirror_bases.empty()) {
    ctx.updater.endpoints.clear();
    for (const auto& base : o.mirror_bases) ctx.updater.endpoints.push_back(base + "update/{{target}}-{{arch}}.json");
  }
}

}  // namespace

void run(const StartOverrides& overrides) {
  // The executable's path is pinned before anything could replace the file.
  (void)platform::running_executable();
  // Folders: decided before anything else and never changed.
  Folders folders = decide_folders(system_folder_probes());
  create_client_folder(folders);

  shell::AppSpec spec;
  SetupFolders setup_folders{folders.exe_dir, folders.client_path};
  // The one shared state of the back end: lives, unreplaced, until the
  // process ends.
  static AppState state(folders.client_path);
  spec.dispatcher = command_dispatcher(state);

  spec.context = build_context_on_big_stack();
  apply(overrides, spec.context);
  spec.updater_fetch = production_update_fetch();

  // Single instance first: a second launch hands over and ends before any
  // log file is opened.
  shell::SingleInstanceSettings instance;
  instance.identifier = spec.context.identity.identifier;
  auto role = shell::claim_single_instance(instance, shell::current_hand_over(), [](const shell::HandOver& h) {
    if (g_app != nullptr) on_second_instance(*g_app, h.args, h.cwd);
  });
  if (role && *role == shell::InstanceRole::handed_over) std::exit(0);
  // A run without the protection says why, right after the start-up header
  // (the check runs before the log exists, so that a second launch writes
  // nothing).
  std::string instance_warning;
  if (!role) {
    instance_warning = fmt::format("Single-instance check failed, running without it: {}", role.error());
  } else if (*role == shell::InstanceRole::alone) {
    instance_warning = "Another launcher holds the single-instance lock but does not answer; running beside it";
  }
  spec.setup = [setup_folders, instance_warning](shell::App& app) {
    Status ok = setup_app(app, setup_folders);
    if (ok && !instance_warning.empty()) log::warn(log::kApp, "{}", instance_warning);
    return ok;
  };

  std::string default_log = default_log_file(folders.exe_dir);
  std::string patcher_log = patcher_log_file(folders.data_dir);
  if (auto logging = setup_logging(default_log, patcher_log); !logging) {
    die(fmt::format("error while running {}: {}", kAppName, logging.error()));
  }
  set_fatal_report_files({default_log, patcher_log});
  route_glib_messages();

  auto app = shell::build(std::move(spec));
  if (!app) die(fmt::format("error while running {}: {}", kAppName, app.error()));
  g_app = app->get();
  int code = shell::run(**app);
  std::exit(code);
}

}  // namespace b2::app
