// The tray icon and its menu: start or stop meeting notes, the microphone, the Cloud switch,
// the main window, settings, feedback, updates, hiding the icon and quitting, also while the
// main window is hidden. The menu follows the program: the first item shows the running
// recording with its elapsed time, the microphone submenu lists the devices present, the Cloud
// item carries a check mark, and "Click-through on" leads the menu while the main window lets
// the pointer through. Built once by setup, on the event-loop thread.
#pragma once

#include "src/app/app_host.h"
#include "src/commands/tray_commands.h"
#include "src/devices/mic_directory.h"
#include "src/platform/audio.h"
#include "src/platform/color_scheme.h"
#include "src/platform/tray_icon.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tessaly::app {

using commands::ClickThroughState;

struct TrayRecording {
  enum class Kind { Idle = 0, Recording = 1, Finishing = 2 };
  Kind kind = Kind::Idle;
  std::int64_t elapsed_ms = 0;
};

struct TrayText {
  std::string text;
  bool enabled = true;
  bool operator==(const TrayText &) const = default;
};

// "Start meeting notes"; "Stop recording · 4:07" (hours from the first hour on); "Finishing
// notes…", greyed out.
TrayText tray_recording_text(TrayRecording state);

struct MicEntry {
  std::string id; // "default", or the device's name
  std::string label;
  bool checked = false;
  bool operator==(const MicEntry &) const = default;
};

// The system default first (checked when the pick names no device present), then each device.
std::vector<MicEntry> tray_mic_entries(const std::vector<devices::mic_choice::MicDevice> &devices,
                                       std::string_view pick);

// Makes the platform's tray with this shade and these events.
using TrayMaker = std::function<Result<std::shared_ptr<platform::Tray>>(platform::TrayShade,
                                                                        platform::TrayEvents)>;
// The panel's shade for the desktop's light or dark preference as the shell follows it.
using ShadeReader = std::function<platform::TrayShade(platform::ColorScheme desktop)>;

// Black only for a light preference: a panel is taken for dark unless the desktop says light.
platform::TrayShade panel_shade(platform::ColorScheme desktop);
// The desktop tray's rule: the shell's preference, else GNOME's own setting.
platform::TrayShade desktop_panel_shade(platform::ColorScheme desktop);

struct TrayState {
  std::shared_ptr<platform::Tray> tray; // touched on the event-loop thread only; none at the end
  // Keeps the microphone submenu following the devices; let go before the tray.
  std::unique_ptr<platform::DeviceWatch> device_watch;
  std::mutex label_lock;
  std::string recording_label = "Start meeting notes";
  std::mutex entries_lock;
  std::vector<MicEntry> entries;
  // The event-loop thread's own record of the menu.
  TrayText meeting{"Start meeting notes", true};
  bool cloud = false;
  bool click_through = false;
  ShadeReader shade; // the icon's shade again when the desktop's theme changes
};

// The whole menu as the state gives it.
std::vector<platform::TrayMenuItem> tray_menu(const TrayState &state,
                                              const std::vector<MicEntry> &entries);

// Builds the tray and registers `TrayState` and `ClickThroughState`; a failure fails setup. The
// icon takes the shade `shade` gives for the shell's desktop preference.
Status build_tray(AppHost &host, const TrayMaker &make, const ShadeReader &shade);
// The AppIndicator tray of the desktop.
Status build_desktop_tray(AppHost &host);

// From any thread; only a changed text reaches the menu.
void update_tray_recording(AppHost &host, TrayRecording state);
// On the event-loop thread: rebuilds the microphone submenu when the devices or the pick moved.
// Built, the tray runs it again whenever the directory tells of a change of the devices.
void refresh_tray_mics(AppHost &host);
void on_tray_menu_event(AppHost &host, const std::string &id);
void apply_tray_shade(AppHost &host, platform::TrayShade shade);
// On the event-loop thread, when the desktop's theme changed: the icon's shade again, by the
// rule the tray was built with. Without a tray, nothing.
void follow_desktop_theme(AppHost &host, platform::ColorScheme desktop);
// On the event-loop thread as the loop ends: the platform's tray, GTK objects, goes here and
// now, so a thread still holding the tray's state when the states go (the recording's, about
// to update the meeting item) never destroys them. The menu's updates do nothing afterwards.
void release_tray(AppHost &host);
// The Cloud item's check mark follows the switch wherever it was moved.
void set_tray_cloud_mark(AppHost &host, bool enabled);

// A meeting is being recorded or is still catching up (its note is in the live list).
bool notes_recording(AppHost &host);
// The tray's Quit, also the window's: asks the shell for the end with code 0, which the
// run-event handler holds back to ask about a recording under way. Any thread.
void ask_to_quit(AppHost &host);
// On the event-loop thread: whether closing the main window ends the program. It does where the
// tray was built but no panel shows it (plain GNOME, a bare window manager), since nothing
// would lead back to a hidden window, unless a meeting is being recorded, which goes on.
bool closing_main_window_quits(AppHost &host);
// "hideTrayIcon" of the settings: the stored bool, else false.
bool tray_hidden_setting(AppHost &host);
void toggle_main_window(AppHost &host);
void show_main_window(AppHost &host);

} // namespace tessaly::app
