// The event-loop thread owns the menu; other threads only hand it changes. A text change of an
// item is made in place; a change of the menu's lines (the microphones, the click-through entry)
// hands the whole menu over again.
#include "src/app/tray_menu.h"

#include "src/app/settings_store.h"
#include "src/cloud/api/api.h"
#include "src/commands/account_commands.h"
#include "src/commands/tray_commands.h"
#include "src/commands/windows.h"
#include "src/common/app_identity.h"
#include "src/common/log.h"
#include "src/devices/mic_choice.h"
#include "src/devices/mic_directory.h"
#include "src/platform/linux/appindicator_tray.h"
#include "src/platform/linux/desktop_color_scheme.h"
#include "src/recording/controller/live_notes.h"

#include <fmt/format.h>

#include <atomic>

namespace tessaly::app {
namespace {

constexpr Logger logger{"brevant_desktop::tray"};

using Item = platform::TrayMenuItem;
using Kind = platform::TrayMenuItem::Kind;

Item item(std::string id, std::string text, bool enabled = true) {
  return {.kind = Kind::Item, .id = std::move(id), .text = std::move(text), .enabled = enabled};
}
Item separator() {
  return {.kind = Kind::Separator};
}

// Null until build_tray has registered the state; the functions that look it up then do nothing or
// answer false.
std::shared_ptr<TrayState> tray_state(AppHost &host) {
  return host.states().try_state<TrayState>();
}

// Hands the menu over again; on the event-loop thread, with the entries' lock not held.
void replace_menu(TrayState &state) {
  if (!state.tray) return; // let go at the end
  std::vector<MicEntry> entries;
  {
    // The rows are copied out so that the lock is free again before the menu is built and handed
    // over.
    std::lock_guard lock(state.entries_lock);
    entries = state.entries;
  }
  if (auto set = state.tray->set_menu(tray_menu(state, entries)); !set)
    logger.warn("tray: the menu was not replaced: {}", set.error().message);
}

// The directory's notices come from the sound system's thread, often several for one plug (the
// device, its profile, the default moving to it): they are gathered into one refresh on the
// event-loop thread, and a notice that comes while one is waiting to run adds nothing. The
// refresh reads the devices when it runs, so it sees every change made before it.
std::unique_ptr<platform::DeviceWatch> follow_mic_changes(AppHost &host) {
  const auto directory = host.states().try_state<devices::mic_choice::MicDirectory>();
  if (!directory || !directory->watch) return nullptr;
  // One flag shared by the watch callback and the posted refresh; true means a refresh is queued.
  auto waiting = std::make_shared<std::atomic<bool>>(false);
  return directory->watch([link = host.link(), waiting] {
    // exchange returns the old value, so among notices arriving together exactly one goes on to
    // post.
    if (waiting->exchange(true)) return;
    // The callbacks hold the link rather than the host, because they can run later on, and they
    // ask it for the host at that moment.
    link->with_host([&](AppHost &host) {
      host.post_to_main([link, waiting] {
        // Cleared before the reading starts: a change arriving during the refresh then queues
        // another one. Clearing it afterwards would drop that notice.
        waiting->store(false);
        link->with_host([](AppHost &host) { refresh_tray_mics(host); });
      });
    });
  });
}

// The window comes forward first, so that the user still has a way into the application when the
// icon goes. The setting is what tray_hidden_setting reads when the tray is next built; the event
// is sent even if saving it failed.
void hide_tray(AppHost &host) {
  show_main_window(host);
  (void)commands::set_tray_icon_visible(host, false);
  if (const auto store = host.states().try_state<SettingsStore>()) {
    store->set("hideTrayIcon", true);
    if (auto saved = store->save(); !saved)
      logger.warn("tray: hideTrayIcon not saved: {}", saved.error().message);
  }
  (void)host.emit("tray-hidden", nullptr);
}

} // namespace

TrayText tray_recording_text(TrayRecording state) {
  switch (state.kind) {
  case TrayRecording::Kind::Idle: return {"Start meeting notes", true};
  case TrayRecording::Kind::Finishing: return {"Finishing notes\u2026", false};
  case TrayRecording::Kind::Recording: break;
  }
  const std::int64_t ms = state.elapsed_ms;
  // Fractions of a second are cut off, not rounded: 65,900 ms gives 1:05. From one hour on the
  // hours are shown too: 3,725,000 ms gives h = 1, m = 62 % 60 = 2 and s = 3725 % 60 = 5, shown as
  // 1:02:05.
  const std::int64_t h = ms / 3'600'000, m = (ms / 60'000) % 60, s = (ms / 1'000) % 60;
  const std::string time =
      ms < 3'600'000 ? fmt::format("{}:{:02}", m, s) : fmt::format("{}:{:02}:{:02}", h, m, s);
  return {fmt::format("Stop recording \u00b7 {}", time), true};
}

std::vector<MicEntry> tray_mic_entries(const std::vector<devices::mic_choice::MicDevice> &devices,
                                       std::string_view pick) {
  const devices::mic_choice::MicDevice *system_default = nullptr;
  // Tells whether the pick is among the devices. When it is unplugged, or is "default", the first
  // row carries the check mark instead; the stored pick is left alone, so the mark returns when
  // the device does.
  bool pick_present = false;
  for (const devices::mic_choice::MicDevice &d : devices) {
    if (d.is_default && !system_default) system_default = &d;
    pick_present = pick_present || d.name == pick;
  }
  std::vector<MicEntry> out;
  out.push_back({.id = "default",
                 .label = system_default ? fmt::format("System default ({})", system_default->name)
                                         : "System default",
                 .checked = !pick_present});
  for (const devices::mic_choice::MicDevice &d : devices)
    out.push_back({.id = d.name, .label = d.name, .checked = d.name == pick});
  return out;
}

// Builds the whole menu from the state and the rows, so whatever is changed in place on the tray
// must be kept in the state too, or the next full hand-over would undo it. The ids are what
// on_tray_menu_event compares against.
std::vector<platform::TrayMenuItem> tray_menu(const TrayState &state,
                                              const std::vector<MicEntry> &entries) {
  std::vector<Item> menu;
  if (state.click_through) menu.push_back(item("click_through_off", "Click-through on"));
  menu.push_back(item("meeting", state.meeting.text, state.meeting.enabled));
  Item mics{.kind = Kind::Submenu, .id = "mics", .text = "Microphone"};
  // The prefix keeps device names apart from the fixed ids: a microphone called "quit" becomes
  // "mic:quit".
  for (const MicEntry &e : entries)
    mics.children.push_back(
        {.kind = Kind::Check, .id = "mic:" + e.id, .text = e.label, .checked = e.checked});
  menu.push_back(std::move(mics));
  menu.push_back(separator());
  menu.push_back(
      {.kind = Kind::Check, .id = "cloud", .text = "Cloud enabled", .checked = state.cloud});
  menu.push_back(separator());
  menu.push_back(item("show_hide", "Show/Hide"));
  menu.push_back(item("settings", "Settings\u2026"));
  menu.push_back(item("feedback", "Send feedback\u2026"));
  menu.push_back(item("check_updates", "Check for updates\u2026"));
  menu.push_back(separator());
  menu.push_back(item("version", fmt::format("{} {}", kProductName, kProductVersion), false));
  menu.push_back(item("hide_tray", "Hide Tray Icon"));
  menu.push_back(item("quit", "Quit"));
  return menu;
}

// A missing cloud client is a programming error and throws, while a tray that cannot be made or
// filled is returned as a failed status. In both cases this call registers no TrayState, so the
// other functions here find none.
Status build_tray(AppHost &host, const TrayMaker &make, const ShadeReader &shade) {
  const auto api = host.states().try_state<cloud::api::Api>();
  if (!api) throw std::logic_error("tray: the cloud client is not registered");
  auto state = std::make_shared<TrayState>();
  state->cloud = cloud::api::cloud_enabled(*api);
  state->shade = shade;
  // Stays at no preference when the shell cannot be asked; the shade reader then decides.
  auto desktop = platform::ColorScheme::NoPreference;
  (void)host.with_shell([&desktop](shell::Shell &shell) -> Status {
    desktop = shell.desktop_color_scheme();
    return {};
  });
  // The event callbacks refer to the host directly, so the tray must be gone before the host is;
  // release_tray drops it.
  auto tray =
      make(shade(desktop),
           platform::TrayEvents{
               .menu_clicked = [&host](const std::string &id) { on_tray_menu_event(host, id); },
               .panel_changed =
                   [&host](bool shown) {
                     logger.info("tray: {}",
                                 shown ? "a panel shows the icon" : "no panel shows the icon");
                     if (!shown) commands::end_unreachable_click_through(host);
                   }});
  if (!tray) return tl::unexpected(tray.error());
  state->tray = std::move(*tray);
  // The first menu goes out without microphone rows; refresh_tray_mics adds them below, once the
  // state it looks up is registered.
  if (auto set = state->tray->set_menu(tray_menu(*state, {})); !set) return set;
  host.states().manage(state);
  // Followed before the first read, so no change falls between the two.
  state->device_watch = follow_mic_changes(host);
  refresh_tray_mics(host);
  // These closures share ownership of the state, so they stay usable after release_tray, when both
  // questions answer false.
  host.states().manage(std::make_shared<commands::ClickThroughState>(commands::ClickThroughState{
      .show_entry = [state](bool shown) -> Status {
        if (state->click_through == shown) return {};
        state->click_through = shown;
        replace_menu(*state);
        return {};
      },
      .icon_shown = [state] { return state->tray && state->tray->visible(); },
      .in_panel = [state] { return state->tray && state->tray->in_panel(); }}));
  if (tray_hidden_setting(host)) (void)state->tray->set_visible(false);
  return {};
}

Status build_desktop_tray(AppHost &host) {
  return build_tray(
      host,
      [](platform::TrayShade shade,
         platform::TrayEvents events) -> Result<std::shared_ptr<platform::Tray>> {
        TRY(tray,
            platform::linux_backend::make_appindicator_tray({.id = "tessaly",
                                                             .title = std::string(kProductName),
                                                             .shade = shade,
                                                             .icon_folder = {},
                                                             .icon_click_item = "show_hide"},
                                                            std::move(events)));
        return std::shared_ptr<platform::Tray>(std::move(tray));
      },
      desktop_panel_shade);
}

platform::TrayShade panel_shade(platform::ColorScheme desktop) {
  return desktop == platform::ColorScheme::Light ? platform::TrayShade::Black
                                                 : platform::TrayShade::White;
}

platform::TrayShade desktop_panel_shade(platform::ColorScheme desktop) {
  // The GNOME setting is asked when the desktop states no preference; if it has none either,
  // panel_shade answers white.
  if (desktop == platform::ColorScheme::NoPreference)
    desktop = platform::linux_backend::gnome_color_scheme();
  return panel_shade(desktop);
}

void update_tray_recording(AppHost &host, TrayRecording recording) {
  const auto state = tray_state(host);
  if (!state) return;
  TrayText next = tray_recording_text(recording);
  // Guards recording_label, the last text handed over. It is held until the change is posted, so
  // two callers cannot queue their texts in the opposite order to the label they leave behind.
  std::lock_guard lock(state->label_lock);
  // Calls within the same second give the same text and post nothing: 65,000 and 65,900 ms are
  // both 1:05.
  if (next.text == state->recording_label) return;
  state->recording_label = next.text;
  host.post_to_main([state, next = std::move(next)] {
    state->meeting = next;
    if (!state->tray) return;
    (void)state->tray->update_item(
        {.kind = Kind::Item, .id = "meeting", .text = next.text, .enabled = next.enabled});
  });
}

void refresh_tray_mics(AppHost &host) {
  const auto state = tray_state(host);
  if (!state) return;
  const auto directory = host.states().try_state<devices::mic_choice::MicDirectory>();
  std::vector<devices::mic_choice::MicDevice> devices;
  if (directory && directory->enumerate) devices = directory->enumerate();
  const auto preferences = host.states().try_state<devices::mic_choice::MicPreferences>();
  std::vector<MicEntry> entries =
      tray_mic_entries(devices, preferences ? preferences->current_pick() : "default");
  {
    std::lock_guard lock(state->entries_lock);
    // Unchanged rows end it here, so a notice that alters no row does not rebuild the menu.
    if (entries == state->entries) return;
    state->entries = std::move(entries);
  }
  replace_menu(*state);
}

// Runs the action of the entry with this id. An id that matches nothing here, such as the version
// line's, is ignored.
void on_tray_menu_event(AppHost &host, const std::string &id) {
  if (id == "quit") {
    ask_to_quit(host);
  } else if (id == "cloud") {
    if (const auto api = host.states().try_state<cloud::api::Api>())
      commands::apply_cloud_enabled(host, !cloud::api::cloud_enabled(*api));
  } else if (id == "meeting") {
    if (notes_recording(host)) {
      (void)host.emit("tray-action", "stop");
    } else {
      show_main_window(host);
      (void)host.emit("tray-action", "start");
    }
  } else if (id == "settings" || id == "feedback") {
    show_main_window(host);
    (void)host.emit("tray-action", id);
  } else if (id == "show_hide") {
    toggle_main_window(host);
  } else if (id == "hide_tray") {
    hide_tray(host);
  } else if (id == "check_updates") {
    show_main_window(host);
    (void)host.emit("tray-check-updates", nullptr);
  } else if (id == "click_through_off") {
    (void)commands::set_click_through_style(host, false);
    (void)host.emit("click-through-off", nullptr);
  } else if (id.starts_with("mic:")) {
    const std::string pick = id.substr(4);
    if (const auto preferences = host.states().try_state<devices::mic_choice::MicPreferences>())
      preferences->remember_pick(pick);
    else
      logger.warn("tray: no microphone preferences to keep the pick {} in", pick);
    (void)host.emit("tray-mic", pick);
    // Comes after the pick is remembered, because the refresh reads it back to place the check
    // mark.
    refresh_tray_mics(host);
  }
}

void apply_tray_shade(AppHost &host, platform::TrayShade shade) {
  if (const auto state = tray_state(host); state && state->tray)
    (void)state->tray->set_shade(shade);
}

void follow_desktop_theme(AppHost &host, platform::ColorScheme desktop) {
  const auto state = tray_state(host);
  if (state && state->shade) apply_tray_shade(host, state->shade(desktop));
}

void release_tray(AppHost &host) {
  const auto state = tray_state(host);
  if (!state) return;
  state->device_watch.reset(); // no notice runs once it is gone
  // The state itself stays registered with an empty tray, which is why the other functions test
  // the tray as well as the state.
  state->tray.reset();
}

void set_tray_cloud_mark(AppHost &host, bool enabled) {
  const auto state = tray_state(host);
  if (!state) return;
  host.post_to_main([state, enabled] {
    // Kept in the state so that a later full menu shows the same mark.
    state->cloud = enabled;
    if (!state->tray) return;
    (void)state->tray->update_item(
        {.kind = Kind::Check, .id = "cloud", .text = "Cloud enabled", .checked = enabled});
  });
}

bool notes_recording(AppHost &host) {
  const auto live = host.states().try_state<recording::LiveNotes>();
  if (!live) return false;
  std::lock_guard lock(live->lock);
  return !live->ids.empty();
}

void ask_to_quit(AppHost &host) {
  (void)host.with_shell([](shell::Shell &s) -> Status {
    s.request_exit(0);
    return {};
  });
}

bool closing_main_window_quits(AppHost &host) {
  const auto state = tray_state(host);
  // True needs a tray whose icon no panel shows: a hidden window could then not be brought back
  // from it. A missing tray answers false, and so does a running recording, which quitting would
  // cut off.
  if (!state || !state->tray || state->tray->in_panel()) return false;
  return !notes_recording(host);
}

bool tray_hidden_setting(AppHost &host) {
  const auto store = host.states().try_state<SettingsStore>();
  if (!store) return false;
  const auto value = store->get("hideTrayIcon");
  // Strict on the type: a stored 1 or "true" counts as not hidden, like a missing value.
  return value && value->is_boolean() && value->get<bool>();
}

void show_main_window(AppHost &host) {
  (void)host.show_window("main");
  (void)host.focus_window("main");
}

void toggle_main_window(AppHost &host) {
  (void)host.with_shell([&host](shell::Shell &s) -> Status {
    if (!s.has_window("main")) return {};
    // A failed visibility query counts as not visible, so the window is shown rather than hidden.
    if (auto visible = s.is_visible("main"); visible && *visible) return s.hide_window("main");
    (void)s.show_window("main");
    return s.focus_window("main");
  });
}

} // namespace tessaly::app
