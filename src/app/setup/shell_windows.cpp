#include "src/app/setup/shell_windows.h"

#include "src/app/deep_links.h"
#include "src/app/overlays.h"
#include "src/app/quit_flow.h"
#include "src/app/run_events.h"
#include "src/app/tray_menu.h"
#include "src/commands/call_commands.h"
#include "src/commands/share_commands.h"
#include "src/commands/tray_commands.h"
#include "src/commands/windows.h"
#include "src/common/app_identity.h"
#include "src/common/log.h"
#include "src/knowledge/answers/screen_answer.h"
#include "src/platform/linux/gtk_dialogs.h"
#include "src/platform/linux/libnotify_notifier.h"
#include "src/platform/linux/power_supply.h"
#include "src/platform/linux/pulse_audio.h"
#include "src/platform/linux/x11_screen_capture.h"
#include "src/platform/linux/xdg_autostart.h"
#include "src/platform/linux/xdg_opener.h"

namespace tessaly::app {
namespace {

constexpr Logger logger{"brevant_desktop"};

// The settings' "appearance" as the shell's theme.
shell::Theme shell_theme(Appearance appearance) {
  switch (appearance) {
  case Appearance::Light: return shell::Theme::Light;
  case Appearance::Dark: return shell::Theme::Dark;
  case Appearance::System: break;
  }
  return shell::Theme::System;
}

void show_main_in_taskbar(shell::Shell &shell, bool shown) {
  if (auto set = shell.set_taskbar_entry("main", shown); !set)
    logger.warn("window: could not {} the taskbar entry: {}", shown ? "show" : "hide",
                set.error().message);
}

} // namespace

std::shared_ptr<platform::AudioSystem> register_desktop_services(AppHost &host,
                                                                 const SetupOptions &options) {
  // The desktop services that command bodies reach by type, as the shell's plugins would give
  // them before setup runs.
  host.states().manage(
      std::shared_ptr<platform::SystemOpener>(platform::linux_backend::make_xdg_opener()));
  host.states().manage(std::shared_ptr<platform::Notifier>(
      platform::linux_backend::make_libnotify_notifier(std::string(kProductName))));
  // The shell's dialog plugin: message boxes shown on the event loop.
  host.states().manage(std::shared_ptr<platform::Dialogs>(platform::linux_backend::make_gtk_dialogs(
      [&host](UniqueFunction<void()> task) { host.post_to_main(std::move(task)); })));
  // The launch-at-login plugin.
  host.states().manage(
      std::shared_ptr<platform::Autostart>(platform::linux_backend::make_xdg_autostart()));
  // The screen as capture_screen takes it for the screen answers.
  host.states().manage(
      std::shared_ptr<platform::ScreenCapture>(platform::linux_backend::make_x11_screen_capture()));
  auto audio = options.audio ? options.audio : platform::linux_backend::make_pulse_audio();
  host.states().manage(audio);
  return audio;
}

void apply_window_settings(const SetupContext &context, const StartupSettings &settings) {
  context.step("theme");
  context.shell.set_theme(shell_theme(settings.appearance));
  context.step("taskbar entry");
  show_main_in_taskbar(context.shell, settings.show_in_dock);
}

void register_quit_flow_and_power_status(const SetupContext &context) {
  context.step("quit flow and power status");
  // The run-event handler starts the quit question on its own thread when an exit is asked for
  // during a recording.
  auto quit = std::make_shared<QuitFlow>();
  quit->run = [app_host = &context.host, weak_quit = std::weak_ptr<QuitFlow>(quit)] {
    const auto live_quit = weak_quit.lock();
    if (!live_quit) return;
    quit_flow(*app_host, live_quit->own_exit, {}, live_quit->stop.get_token());
    live_quit->running = false;
  };
  context.manage(quit);
  // The window's own Quit, for the desktops whose panel shows no tray menu.
  context.manage(std::make_shared<commands::AppQuit>(
      commands::AppQuit{.quit = [app_host = &context.host] { ask_to_quit(*app_host); }}));
  context.manage(std::shared_ptr<platform::PowerStatus>(
      std::make_shared<platform::linux_backend::SysfsPowerStatus>()));
}

void listen_for_overlays(const SetupContext &context) {
  context.step("overlay states and overlay-ready listener");
  context.manage(std::make_shared<commands::WindowPrivacy>());
  context.manage(std::make_shared<commands::OverlayEventTable>());
  context.manage(std::make_shared<commands::SharePublishTurns>());
  context.manage(std::make_shared<knowledge::answers::ScreenRun>());
  listen_overlay_ready(context.shell, context.host);
  // The banner's page reports its buttons; nothing here acts on them but a wake of the loop.
  context.shell.listen("call-banner-action",
                       [host = &context.host](shell::Shell &, const shell::PageEvent &) {
                         commands::on_call_banner_action(*host);
                       });
}

Status build_the_tray(const SetupContext &context) {
  context.step("tray");
  const auto &build_tray =
      context.options.build_tray ? context.options.build_tray : build_tray_placeholder;
  return build_tray(context.host);
}

void take_start_links(const SetupContext &context) {
  context.step("deep-link listener");
  // The plugin's list goes to the handler directly, never through the pages' events: a page
  // cannot pass a link off as one the system opened.
  if (const auto links = start_links(context.options.start_arguments))
    on_deep_link_event(context.shell, context.host, *links);
}

} // namespace tessaly::app
