// The call states and the call watcher, bound to the application.
#include "src/app/setup/calls.h"

#include "src/commands/call_commands.h"
#include "src/platform/linux/atspi_ui_tree.h"
#include "src/platform/linux/proc_processes.h"
#include "src/platform/linux/x11_desktop_windows.h"
#include "src/recording/call/watcher.h"
#include "src/recording/controller/recording.h"

namespace tessaly::app {

// A desktop supplied in the options is used as it is, except that a missing sound system is filled
// in on that same shared object. The platform backends are made only when no desktop was supplied
// at all.
CallWiring register_call_states(const SetupContext &context) {
  CallWiring calls;
  calls.state = std::make_shared<recording::call::CallState>();
  calls.desktop = context.options.desktop.call;
  if (!calls.desktop) {
    calls.desktop = std::make_shared<recording::call::CallDesktop>();
    calls.desktop->windows = platform::linux_backend::make_x11_desktop_windows();
    calls.desktop->processes = platform::linux_backend::make_proc_process_table();
    calls.desktop->ui_tree = platform::linux_backend::make_atspi_ui_tree();
  }
  if (!calls.desktop->audio) calls.desktop->audio = context.sound;
  context.manage(calls.state);
  context.manage(calls.desktop);
  return calls;
}

// Needs the wiring from `register_call_states`, since the desktop is dereferenced unchecked. The
// callbacks hold the host by reference, so the host must outlive the watcher registered at the
// end.
void start_call_watcher(const SetupContext &context, const CallWiring &calls,
                        Sender<recording::NotesMsg> notes,
                        std::shared_ptr<SettingsStore> settings) {
  context.step("call watcher");
  AppHost &host = context.host;
  recording::call::CallWatchInputs inputs;
  inputs.state = calls.state;
  inputs.processes = calls.desktop->processes;
  inputs.audio = calls.desktop->audio;
  // Passed as a function, so the watcher sees the flag as it is when it asks, not as it was at
  // start-up.
  inputs.recording_active = [] { return recording::recording_active().load(); };
  inputs.emit = [&host](std::string_view event, const Json &payload) {
    (void)host.emit(event, payload);
  };
  // With no settings store the answer is an empty optional, which leaves the default to the
  // watcher.
  inputs.stop_setting = [settings = std::move(settings)]() -> std::optional<Json> {
    if (!settings) return std::nullopt;
    return settings->get(recording::call::kStopOnCallEndKey);
  };
  // The watcher is a state: when the states go, its sender goes with the controller's own.
  inputs.call_ended = [notes = std::move(notes)] {
    (void)notes.send(recording::notes_msg::CallEnded{});
  };
  inputs.hide_banner = [&host] { commands::hide_call_banner_window(host); };
  context.manage(recording::call::watch_for_calls(std::move(inputs)));
}

} // namespace tessaly::app
