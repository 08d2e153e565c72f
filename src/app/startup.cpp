/*
 * Assembles the shell builder with its plugins and handlers, routes window events to hiding,
 * quitting or re-shading the tray icon, and builds the shell context on a separate thread. The
 * builder's closures share ownership of the host, so it lives at least as long as they do; a null
 * host is accepted throughout. Context building passes a job record to the new thread, waits for
 * its end and then turns the record into a context or an error.
 */
#include "src/app/startup.h"

#include "src/app/deep_links.h"
#include "src/app/nav_guard.h"
#include "src/app/store_plugin.h"
#include "src/app/tray_menu.h"
#include "src/common/app_identity.h"
#include "src/common/log.h"
#include "src/common/paths.h"

#include <pthread.h>

#include <cstring>
#include <optional>

namespace tessaly::app {
namespace {

constexpr Logger logger{"brevant_desktop"};

#ifdef NDEBUG
constexpr bool kDevelopmentBuild = false;
#else
constexpr bool kDevelopmentBuild = true;
#endif

// Lives on the waiting caller's stack: the input is set before the thread starts and the result is
// read after the join, so it needs no lock.
struct ContextJob {
  config::EmbeddedFrontEnd front_end;
  std::optional<Result<config::ShellContext>> result;
};

void *build_context_thread(void *data) {
  auto *job = static_cast<ContextJob *>(data);
  try {
    job->result = config::build_app_context(job->front_end, kDevelopmentBuild);
  } catch (const std::exception &e) {
    // An exception may not leave a thread's start routine, so it becomes a failed result that the
    // waiting side reads.
    job->result = fail("{}", e.what());
  }
  return nullptr;
}

} // namespace

shell::ShellBuilder make_shell_builder(shell::CommandHandler commands,
                                       std::shared_ptr<app::AppHost> host) {
  shell::ShellBuilder builder;
  // The pages' stores are the application's: setup and the commands open the same ones.
  auto stores = host ? app::settings_stores(host->states())
                     : std::make_shared<app::SettingsStores>(roaming_data_dir);
  // Takes its own copy of the host pointer, because the window event handler further down moves
  // the parameter away.
  auto later_start = [host](shell::Shell &shell, std::vector<std::string> arguments, std::string) {
    app::on_second_instance(shell, host.get(), arguments);
  };
  builder
      .plugin({.name = "single-instance",
               .on_navigation = {},
               .on_second_instance = std::move(later_start)})
      .plugin({.name = "nav-guard", .on_navigation = allow_navigation, .on_second_instance = {}})
      .plugin({.name = "deep-link", .on_navigation = {}, .on_second_instance = {}})
      .plugin({.name = "global-shortcut", .on_navigation = {}, .on_second_instance = {}})
      .plugin(app::store_plugin(std::move(stores)))
      .plugin({.name = "updater", .on_navigation = {}, .on_second_instance = {}})
      .plugin({.name = "dialog", .on_navigation = {}, .on_second_instance = {}})
      .plugin({.name = "autostart", .on_navigation = {}, .on_second_instance = {}});
  builder.command_handler = std::move(commands);
  builder.window_event_handler = [host = std::move(host)](shell::Shell &shell,
                                                          const shell::WindowEvent &event) {
    return on_window_event(shell, host.get(), event);
  };
  return builder;
}

bool on_window_event(shell::Shell &shell, app::AppHost *host, const shell::WindowEvent &event) {
  switch (event.kind) {
  case shell::WindowEventKind::CloseRequested:
    // Asking to quit does not return early: the window is hidden as well, and the answer stays
    // true even when hiding fails.
    if (host && event.window == "main" && app::closing_main_window_quits(*host)) {
      logger.info("window: no panel shows the tray icon, so closing the window quits");
      app::ask_to_quit(*host);
    }
    if (auto hidden = shell.hide_window(event.window); !hidden)
      logger.warn("window: could not hide {}: {}", event.window, hidden.error().message);
    return true;
  case shell::WindowEventKind::ThemeChanged:
    // The panel follows the desktop's preference, not the theme the user chose for the windows.
    if (host) app::follow_desktop_theme(*host, shell.desktop_color_scheme());
    return false;
  case shell::WindowEventKind::Destroyed:
  case shell::WindowEventKind::Focused: break;
  }
  return false;
}

Result<config::ShellContext> build_context_on_big_stack(config::EmbeddedFrontEnd front_end) {
  ContextJob job{front_end, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStackBytes);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, build_context_thread, &job);
  pthread_attr_destroy(&attr);
  // pthread_create returns the error number itself rather than through errno, so the text comes
  // from rc.
  if (rc != 0) return fail("unable to create thread with 8MiB stack: {}", std::strerror(rc));
  pthread_setname_np(thread, "gen-context");
  pthread_join(thread, nullptr);
  if (!job.result) return fail("the generated context produced nothing");
  if (!*job.result)
    return fail("generated context failed during creation: {}", job.result->error().message);
  // The first dereference opens the optional, the second the Result; both were checked above.
  return std::move(**job.result);
}

} // namespace tessaly::app
