// What setup wires of the shell itself: the desktop services that command bodies reach by type,
// the theme and the main window's taskbar entry from the settings, the quit flow and the power
// reading, the overlays' ready listener, and the tray.
#pragma once

#include "src/app/settings.h"
#include "src/app/setup/context.h"

namespace tessaly::app {

// Before the steps: the opener, the notifier, the dialogs, the launch at login and the sound
// system, as the shell's plugins would give them. Answers the sound system.
std::shared_ptr<platform::AudioSystem> register_desktop_services(AppHost &host,
                                                                 const SetupOptions &options);

// Steps "theme" and "taskbar entry".
void apply_window_settings(const SetupContext &context, const StartupSettings &settings);

// Step "quit flow and power status".
void register_quit_flow_and_power_status(const SetupContext &context);

// Step "overlay states and overlay-ready listener", with the call banner's action listener.
void listen_for_overlays(const SetupContext &context);

// Step "tray": the options' tray, else the in-memory one; its error fails setup.
Status build_the_tray(const SetupContext &context);

} // namespace tessaly::app
