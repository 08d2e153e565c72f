#include "src/app/lib.h"

#include "src/app/app_host.h"
#include "src/app/deep_links.h"
#include "src/app/instance.h"
#include "src/app/log_file.h"
#include "src/app/process_end.h"
#include "src/app/run_events.h"
#include "src/app/setup/setup.h"
#include "src/app/startup.h"
#include "src/app/tray_menu.h"
#include "src/common/app_identity.h"
#include "src/common/launch_instant.h"
#include "src/platform/linux/glib_log.h"
#include "src/shell/front_end.h"
#include "src/shell/gtk_shell.h"

#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace tessaly::app {
namespace {

constexpr Logger logger{"brevant_desktop"};

// Start-up failures go to standard error and end the process with status 101; nothing is
// shown to the user.
[[noreturn]] void stop(const std::string &message) {
  std::fputs((message + "\n").c_str(), stderr);
  std::fflush(stderr);
  set_log_sink(nullptr);
  std::_Exit(101);
}

} // namespace

void run_app(std::span<const char *const> arguments, const BuildSettings &build) {
  // TLS for every HTTPS client of the process, before any client exists.
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
    stop("failed to install the process-wide TLS crypto provider");
  launch_instant();
  // Before the log file is touched: a later start ends here, having handed its arguments over.
  app::InstanceStart instance = app::claim_desktop_instance(arguments);
  if (instance.failure) stop(*instance.failure);
  if (!instance.claim) std::exit(0);
  const LogSetup log = install_desktop_logger();
  platform::linux_backend::route_glib_log();
  logger.info("{} {} starting", kProductName, kProductVersion);

  // Read now: an installed update replaces the file, and the restart starts the new one.
  std::error_code no_path;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", no_path);

  auto host = std::make_shared<app::AppHost>();
  shell::ShellBuilder builder = make_shell_builder(app::make_command_handler(host), host);
  builder.setup = [host, claim = instance.claim.get(),
                   downloads = std::string(build.downloads_base_url),
                   given = std::vector<std::string>(arguments.begin(), arguments.end()),
                   executable](shell::Shell &shell) {
    Status done = app::setup_app(shell, *host,
                                 {.build_tray = app::build_desktop_tray,
                                  .audio = {},
                                  .downloads_base_url = downloads,
                                  .voice_clock = {},
                                  .start_arguments = given,
                                  .executable = executable});
    // Later starts that came meanwhile have waited; they now find the states in place.
    app::serve_later_starts(*claim, shell);
    return done;
  };
  auto context = build_context_on_big_stack(shell::embedded_front_end());
  if (!context) stop(context.error().message);
  {
    // Updates come from the build's download host, signed with its key when the build names one.
    auto &configuration = context->configuration;
    configuration.updater.endpoints = {std::string(build.downloads_base_url) +
                                       "/update-manifest.json"};
    configuration.plugins["updater"]["endpoints"] = configuration.updater.endpoints;
    if (!build.updater_public_key.empty()) {
      configuration.updater.pubkey = build.updater_public_key;
      configuration.plugins["updater"]["pubkey"] = configuration.updater.pubkey;
    }
  }

  auto app = shell::GtkShell::build(std::move(builder), std::move(*context));
  if (!app) stop("error while running the app: " + app.error().message);
  int status = (*app)->run(app::make_run_event_handler(host));
  if (status == app::kRestartExitCode && !no_path) {
    app::restart_at_end(executable, app::restart_arguments({arguments.begin(), arguments.end()}));
    status = 0;
  }
  app::end_process(status, [&] {
    instance.claim.reset(); // it hands later starts to the shell, so it goes first
    host->unbind();
    app->reset();
    // The states go before the process ends: a settings change still waiting is written, and
    // the threads setup started are joined.
    host.reset();
  });
}

} // namespace tessaly::app
