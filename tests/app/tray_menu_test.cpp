// The tray's menu over the headless shell with the real handle and an in-memory tray: its items,
// ids and texts; the meeting item while recording; the microphone submenu, which follows the
// devices of a scripted sound system and of a private PulseAudio daemon as they come and go; and
// what each item does, hiding the icon and the click-through entry included.
#include "src/app/app_host.h"
#include "src/app/settings_store.h"
#include "src/app/startup.h"
#include "src/app/tray_menu.h"
#include "src/cloud/api/api.h"
#include "src/commands/account_commands.h"
#include "src/commands/windows.h"
#include "src/common/files.h"
#include "src/devices/mic_choice.h"
#include "src/devices/mic_directory.h"
#include "src/platform/fake/fake_audio.h"
#include "src/platform/fake/fake_tray.h"
#include "src/platform/linux/pulse_audio.h"
#include "src/recording/controller/live_notes.h"
#include "src/shell/headless_shell.h"
#include "tests/app/declared_events.h"
#include "tests/support/pulse_daemon.h"
#include "tests/support/shell_context.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace tessaly::app {
namespace {

using platform::TrayMenuItem;
using shell::Json;
using Kind = TrayMenuItem::Kind;
using app::TrayRecording;

// The rejection's text; empty when the call was answered.
std::string refusal_of(const Result<Json> &answer) {
  return answer ? std::string() : answer.error().message;
}

constexpr const char *kIconHidden =
    "Clicks can't go through the window while the tray icon is hidden: its menu is the way to "
    "take them back. Show the tray icon in Settings first.";
constexpr const char *kNoPanel =
    "Clicks can't go through the window here: no panel on this desktop shows Tessaly's tray "
    "icon, whose menu is the way to take them back.";

struct Tray {
  tessaly::testing::TempDir folder;
  std::shared_ptr<app::AppHost> host = std::make_shared<app::AppHost>();
  std::shared_ptr<devices::mic_choice::MicPreferences> mics =
      std::make_shared<devices::mic_choice::MicPreferences>();
  shell::HeadlessShell shell{builder(), tessaly::testing::default_shell_context()};
  std::shared_ptr<platform::fake::FakeTray> tray = std::make_shared<platform::fake::FakeTray>();
  std::shared_ptr<app::SettingsStore> settings;
  std::vector<devices::mic_choice::MicDevice> devices{{.name = "Built-in", .is_default = true},
                                                      {.name = "Rock & Roll", .is_default = false}};

  shell::ShellBuilder builder() {
    shell::ShellBuilder b;
    b.command_handler = app::make_command_handler(host);
    b.window_event_handler = [this](shell::Shell &s, const shell::WindowEvent &event) {
      return on_window_event(s, host.get(), event);
    };
    return b;
  }
  // `sound`: the microphones are that sound system's, as setup lists them, in place of `devices`.
  explicit Tray(bool hidden_setting = false, std::shared_ptr<platform::AudioSystem> sound = {}) {
    host->bind(shell);
    auto api = cloud::api::new_api();
    EXPECT_TRUE(api);
    auto shared = std::make_shared<cloud::api::Api>(std::move(*api));
    cloud::api::set_cloud_enabled(*shared, true);
    host->states().manage(shared);
    settings = *app::SettingsStore::open(folder / "settings.json");
    if (hidden_setting) settings->set("hideTrayIcon", true);
    host->states().manage(settings);
    host->states().manage(std::make_shared<recording::LiveNotes>());
    host->states().manage(std::make_shared<devices::mic_choice::MicDirectory>(
        sound ? devices::mic_choice::mic_directory(sound)
              : devices::mic_choice::MicDirectory{.enumerate = [this] { return devices; }}));
    host->states().manage(mics);
    shell.change_desktop_color_scheme(platform::ColorScheme::Light);
    EXPECT_TRUE(app::build_tray(
        *host,
        [this](platform::TrayShade shade,
               platform::TrayEvents events) -> Result<std::shared_ptr<platform::Tray>> {
          (void)tray->set_shade(shade);
          tray->set_events(std::move(events));
          return tray;
        },
        app::panel_shade));
    for (const char *event :
         {"tray-action", "tray-mic", "tray-hidden", "click-through-off", "tray-check-updates"})
      EXPECT_TRUE(shell.invoke_from("main", "plugin:event|listen", {{"event", event}}));
  }
  ~Tray() { host->unbind(); }

  void click(const std::string &id) { app::on_tray_menu_event(*host, id); }
  std::vector<std::pair<std::string, Json>> events() const {
    std::vector<std::pair<std::string, Json>> out;
    for (const auto &d : tessaly::testing::declared_deliveries(shell))
      out.emplace_back(d.event, d.payload);
    return out;
  }
  std::vector<std::string> mic_labels() {
    std::vector<std::string> out;
    for (const auto &i : tray->item("mics")->children)
      out.push_back(i.text);
    return out;
  }
  std::vector<std::string> ids(const std::vector<TrayMenuItem> &items) const {
    std::vector<std::string> out;
    for (const auto &i : items)
      out.push_back(i.id);
    return out;
  }
};

TEST(TrayText, TheMeetingItemReadsTheRecordingsElapsedTime) {
  struct Case {
    TrayRecording state;
    const char *text;
    bool enabled;
  } cases[] = {
      {{TrayRecording::Kind::Idle, 0}, "Start meeting notes", true},
      {{TrayRecording::Kind::Recording, 0}, "Stop recording \u00b7 0:00", true},
      {{TrayRecording::Kind::Recording, 59'999}, "Stop recording \u00b7 0:59", true},
      {{TrayRecording::Kind::Recording, 247'000}, "Stop recording \u00b7 4:07", true},
      {{TrayRecording::Kind::Recording, 3'599'999}, "Stop recording \u00b7 59:59", true},
      {{TrayRecording::Kind::Recording, 3'600'000}, "Stop recording \u00b7 1:00:00", true},
      {{TrayRecording::Kind::Recording, 3'729'000}, "Stop recording \u00b7 1:02:09", true},
      {{TrayRecording::Kind::Finishing, 5'000}, "Finishing notes\u2026", false},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(app::tray_recording_text(c.state), (app::TrayText{c.text, c.enabled})) << c.text;
  }
}

TEST(Tray, TheMenuHasItsItemsIdsAndTextsInOrder) {
  Tray t;
  const auto &menu = t.tray->menu();
  EXPECT_EQ(t.ids(menu), (std::vector<std::string>{"meeting", "mics", "", "cloud", "", "show_hide",
                                                   "settings", "feedback", "check_updates", "",
                                                   "version", "hide_tray", "quit"}));
  std::vector<std::string> texts;
  for (const auto &i : menu)
    if (i.kind != Kind::Separator) texts.push_back(i.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"Start meeting notes", "Microphone", "Cloud enabled",
                                             "Show/Hide", "Settings\u2026", "Send feedback\u2026",
                                             "Check for updates\u2026", "Tessaly 1.5.5",
                                             "Hide Tray Icon", "Quit"}));
  EXPECT_EQ(menu[3].kind, Kind::Check);
  EXPECT_TRUE(menu[3].checked);
  EXPECT_FALSE(menu[10].enabled); // the version
  EXPECT_EQ(t.tray->shade(), platform::TrayShade::Black);
  EXPECT_TRUE(t.tray->visible());
  EXPECT_TRUE(t.host->has_tray_icon("main"));
  EXPECT_FALSE(t.host->has_tray_icon("other"));

  // The microphones: the system default names its device; a name keeps its "&" as it is.
  const auto &mics = menu[1].children;
  EXPECT_EQ(t.ids(mics),
            (std::vector<std::string>{"mic:default", "mic:Built-in", "mic:Rock & Roll"}));
  EXPECT_EQ(mics[0].text, "System default (Built-in)");
  EXPECT_EQ(mics[2].text, "Rock & Roll");
  EXPECT_EQ(mics[0].checked, true);
  EXPECT_EQ(mics[1].checked || mics[2].checked, false);

  // The Cloud switch moved elsewhere moves the check mark.
  t.host->states().manage(std::make_shared<commands::CloudSwitchHooks>(commands::CloudSwitchHooks{
      .save_setting = {},
      .switched_on = {},
      .switched_off = {},
      .set_tray_mark = [&t](bool enabled) { app::set_tray_cloud_mark(*t.host, enabled); }}));
  commands::apply_cloud_enabled(*t.host, false);
  t.shell.run_pending();
  EXPECT_FALSE(t.tray->item("cloud")->checked);
}

// The shell tells every window of a change of the desktop's theme; the icon takes the shade of
// the new preference each time, black only for a light one.
TEST(Tray, TheIconFollowsTheDesktopsLightOrDarkPreferenceWhileItRuns) {
  Tray t; // built while the desktop prefers light
  ASSERT_EQ(t.tray->shade(), platform::TrayShade::Black);
  using platform::ColorScheme;
  struct Case {
    ColorScheme desktop;
    platform::TrayShade shade;
  } cases[] = {{ColorScheme::Dark, platform::TrayShade::White},
               {ColorScheme::Light, platform::TrayShade::Black},
               {ColorScheme::NoPreference, platform::TrayShade::White}};
  for (const Case &c : cases) {
    t.shell.change_desktop_color_scheme(c.desktop);
    EXPECT_EQ(t.tray->shade(), c.shade) << static_cast<int>(c.desktop);
  }
}

TEST(Tray, TheMeetingItemFollowsTheRecordingAndOnlyAChangedTextIsSent) {
  Tray t;
  std::thread recorder([&] {
    app::update_tray_recording(*t.host, {TrayRecording::Kind::Recording, 247'000});
    app::update_tray_recording(*t.host, {TrayRecording::Kind::Recording, 247'400});
  });
  recorder.join();
  EXPECT_EQ(t.shell.run_pending(), 1u);
  EXPECT_EQ(t.tray->item("meeting")->text, "Stop recording \u00b7 4:07");

  app::update_tray_recording(*t.host, {TrayRecording::Kind::Finishing, 0});
  t.shell.run_pending();
  EXPECT_EQ(t.tray->item("meeting")->text, "Finishing notes\u2026");
  EXPECT_FALSE(t.tray->item("meeting")->enabled);
  app::update_tray_recording(*t.host, {TrayRecording::Kind::Idle, 0});
  t.shell.run_pending();
  EXPECT_EQ(*t.tray->item("meeting"),
            (TrayMenuItem{.kind = Kind::Item, .id = "meeting", .text = "Start meeting notes"}));
}

TEST(Tray, PickingAMicrophoneStoresTheNameAndRebuildsTheSubmenu) {
  Tray t;
  t.click("mic:Rock & Roll");
  EXPECT_EQ(t.mics->current_pick(), "Rock & Roll");
  const auto &mics = t.tray->item("mics")->children;
  EXPECT_FALSE(mics[0].checked);
  EXPECT_TRUE(mics[2].checked);
  EXPECT_EQ(t.events(), (std::vector<std::pair<std::string, Json>>{{"tray-mic", "Rock & Roll"}}));

  // The picked device unplugged, then none at all: the system default is checked.
  t.devices = {};
  app::refresh_tray_mics(*t.host);
  ASSERT_EQ(t.tray->item("mics")->children.size(), 1u);
  EXPECT_EQ(
      t.tray->item("mics")->children[0],
      (TrayMenuItem{
          .kind = Kind::Check, .id = "mic:default", .text = "System default", .checked = true}));
  const int menus = t.tray->menus_set;
  app::refresh_tray_mics(*t.host); // nothing moved: nothing rebuilt
  EXPECT_EQ(t.tray->menus_set, menus);
}

TEST(Tray, DeviceNoticesRebuildTheSubmenuOnTheLoopOnceForABurst) {
  using platform::DeviceTransport;
  using platform::fake::device;
  auto sound = std::make_shared<platform::fake::FakeAudioSystem>();
  sound->set_inputs({device("built_in", "Built-in", DeviceTransport::BuiltIn, true)});
  Tray t(false, sound);
  EXPECT_EQ(t.mic_labels(), (std::vector<std::string>{"System default (Built-in)", "Built-in"}));
  const int menus = t.tray->menus_set;

  // A microphone plugged in is told as it comes, as its default moves and as its profile is set.
  sound->set_inputs({device("built_in", "Built-in", DeviceTransport::BuiltIn),
                     device("usb", "USB Mic", DeviceTransport::Other, true)});
  for (int i = 0; i < 3; ++i)
    sound->announce_change();
  EXPECT_EQ(t.tray->menus_set, menus) << "the menu is the loop's alone";
  EXPECT_EQ(t.shell.run_pending(), 1u);
  EXPECT_EQ(t.tray->menus_set, menus + 1);
  EXPECT_EQ(t.mic_labels(),
            (std::vector<std::string>{"System default (USB Mic)", "Built-in", "USB Mic"}));

  // A notice after the refresh is heard again; one that changes nothing shown rebuilds nothing.
  sound->announce_change();
  EXPECT_EQ(t.shell.run_pending(), 1u);
  EXPECT_EQ(t.tray->menus_set, menus + 1);

  // Let go at the loop's end, the tray hears no more.
  app::release_tray(*t.host);
  sound->announce_change();
  EXPECT_EQ(t.shell.run_pending(), 0u);
}

TEST(Tray, TheMicrophoneSubmenuFollowsTheSoundServersInputsAndItsDefault) {
  using namespace std::chrono_literals;
  tessaly::testing::PulseDaemon daemon;
  Tray t(false, platform::linux_backend::make_pulse_audio({.server = daemon.server()}));
  EXPECT_EQ(t.mic_labels(),
            (std::vector<std::string>{"System default (Test Microphone)", "Test Microphone"}));
  // Waits on the loop's tasks, which the server's notices post, until the menu shows `labels`.
  auto shows = [&](const std::vector<std::string> &labels) {
    const bool shown = t.shell.run_until([&] { return t.mic_labels() == labels; }, 20s);
    EXPECT_TRUE(shown) << "the menu shows " << ::testing::PrintToString(t.mic_labels());
    return shown;
  };

  std::string module = daemon.pactl({"load-module", "module-remap-source",
                                     "master=tessaly_mic_feed.monitor", "source_name=usb_mic",
                                     R"(source_properties="device.description='USB Microphone'")"});
  module.erase(module.find_last_not_of(" \n") + 1);
  ASSERT_TRUE(shows({"System default (Test Microphone)", "Test Microphone", "USB Microphone"}));
  daemon.pactl({"set-default-source", "usb_mic"});
  EXPECT_TRUE(shows({"System default (USB Microphone)", "Test Microphone", "USB Microphone"}));
  daemon.pactl({"set-default-source", tessaly::testing::PulseDaemon::kMic});
  EXPECT_TRUE(shows({"System default (Test Microphone)", "Test Microphone", "USB Microphone"}));
  daemon.pactl({"unload-module", module});
  EXPECT_TRUE(shows({"System default (Test Microphone)", "Test Microphone"}));
}

TEST(Tray, TheItemsActOnTheWindowsTheIconAndTheApplication) {
  Tray t;
  // Recording: the meeting item asks the page to stop, without bringing the window up.
  ASSERT_TRUE(t.shell.hide_window("main"));
  t.host->states().try_state<recording::LiveNotes>()->ids.push_back(4);
  t.click("meeting");
  EXPECT_FALSE(t.shell.window("main")->visible);
  t.host->states().try_state<recording::LiveNotes>()->ids.clear();
  t.click("meeting");
  EXPECT_TRUE(t.shell.window("main")->visible);
  t.click("show_hide");
  EXPECT_FALSE(t.shell.window("main")->visible);
  t.click("show_hide");
  EXPECT_TRUE(t.shell.window("main")->visible);
  t.click("settings");
  t.click("check_updates");
  t.click("no_such_item");

  // Hiding the icon stores the setting at once.
  t.click("hide_tray");
  EXPECT_FALSE(t.tray->visible());
  auto saved = read_file_bytes(t.folder / "settings.json");
  ASSERT_TRUE(saved);
  EXPECT_EQ(Json::parse(*saved).value("hideTrayIcon", false), true);

  // Click-through puts its entry first; the entry turns it off again. With the icon hidden the
  // entry could not be reached, so it is refused and nothing changes.
  EXPECT_EQ(refusal_of(t.shell.invoke_from("main", "set_click_through", {{"enabled", true}})),
            kIconHidden);
  EXPECT_EQ(t.shell.window("main")->input_region, std::nullopt);
  EXPECT_EQ(t.ids(t.tray->menu()).front(), "meeting");
  EXPECT_EQ(t.shell.invoke_from("main", "set_tray_visible", {{"visible", true}}), Json(nullptr));
  EXPECT_EQ(t.shell.invoke_from("main", "set_click_through", {{"enabled", true}}), Json(nullptr));
  EXPECT_EQ(t.shell.invoke_from("main", "set_click_through", {{"enabled", true}}), Json(nullptr));
  const auto lines = t.ids(t.tray->menu());
  EXPECT_EQ(lines.front(), "click_through_off");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "click_through_off"), 1);
  EXPECT_EQ(t.shell.window("main")->input_region, shell::Rect{});
  t.click("click_through_off");
  EXPECT_EQ(t.ids(t.tray->menu()).front(), "meeting");
  EXPECT_EQ(t.shell.window("main")->input_region, std::nullopt);

  EXPECT_EQ(t.events(),
            (std::vector<std::pair<std::string, Json>>{{"tray-action", "stop"},
                                                       {"tray-action", "start"},
                                                       {"tray-action", "settings"},
                                                       {"tray-check-updates", nullptr},
                                                       {"tray-hidden", nullptr},
                                                       {"click-through-off", nullptr}}));

  t.click("quit");
  EXPECT_EQ(t.shell.exit_code(), 0);
}

// The main window never stays click-through once nothing can turn that off: the last panel
// going, the icon hidden by the command or by the tray's own item.
TEST(Tray, ClickThroughGoesOffWhenItsEntryCanNoLongerBeReached) {
  struct Case {
    const char *name;
    std::function<void(Tray &)> make_unreachable, make_reachable;
    std::string refusal;
  };
  const auto hide_by_command = [](Tray &t) {
    EXPECT_EQ(t.shell.invoke_from("main", "set_tray_visible", {{"visible", false}}), Json(nullptr));
  };
  const auto show_by_command = [](Tray &t) {
    EXPECT_EQ(t.shell.invoke_from("main", "set_tray_visible", {{"visible", true}}), Json(nullptr));
  };
  const std::vector<Case> cases{
      {"the panel leaves", [](Tray &t) { t.tray->set_in_panel(false); },
       [](Tray &t) { t.tray->set_in_panel(true); }, kNoPanel},
      {"the command hides the icon", hide_by_command, show_by_command, kIconHidden},
      {"the tray's item hides the icon", [](Tray &t) { t.tray->click("hide_tray"); },
       show_by_command, kIconHidden},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Tray t;
    EXPECT_EQ(t.shell.invoke_from("main", "set_click_through", {{"enabled", true}}), Json(nullptr));
    ASSERT_EQ(t.shell.window("main")->input_region, shell::Rect{});
    c.make_unreachable(t);
    EXPECT_EQ(t.shell.window("main")->input_region, std::nullopt);
    EXPECT_EQ(t.ids(t.tray->menu()).front(), "meeting");
    const auto events = t.events();
    EXPECT_EQ(std::count(events.begin(), events.end(),
                         std::pair<std::string, Json>{"click-through-off", nullptr}),
              1);
    // Asked again meanwhile: refused, with why, and nothing changes.
    EXPECT_EQ(refusal_of(t.shell.invoke_from("main", "set_click_through", {{"enabled", true}})),
              c.refusal);
    EXPECT_EQ(t.shell.window("main")->input_region, std::nullopt);
    EXPECT_EQ(t.ids(t.tray->menu()).front(), "meeting");
    // Turning it off needs no way back.
    EXPECT_EQ(t.shell.invoke_from("main", "set_click_through", {{"enabled", false}}),
              Json(nullptr));
    c.make_reachable(t);
    EXPECT_EQ(t.shell.invoke_from("main", "set_click_through", {{"enabled", true}}), Json(nullptr));
    EXPECT_EQ(t.ids(t.tray->menu()).front(), "click_through_off");
  }
  // While it is off, a panel leaving changes nothing and tells no page.
  Tray t;
  t.tray->set_in_panel(false);
  EXPECT_TRUE(t.events().empty());
}

// Where no panel shows the icon nothing leads back to a hidden window, so closing it quits,
// unless a meeting is being recorded; where a panel shows it, closing only hides the window.
TEST(Tray, ClosingTheMainWindowQuitsOnlyWhereNoPanelShowsTheIconAndNothingRecords) {
  struct Case {
    const char *name;
    bool in_panel, icon_hidden, recording, quits;
  };
  const std::vector<Case> cases{
      {"a panel shows the icon", true, false, false, false},
      {"a panel, the icon hidden by the user", true, true, false, false},
      {"no panel", false, false, false, true},
      {"no panel, a meeting being recorded", false, false, true, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Tray t(c.icon_hidden);
    t.tray->set_in_panel(c.in_panel);
    if (c.recording) {
      auto live = t.host->states().try_state<recording::LiveNotes>();
      std::lock_guard lock(live->lock);
      live->ids = {7};
    }
    ASSERT_TRUE(t.shell.close_window("main"));
    EXPECT_FALSE(t.shell.window("main")->visible);
    EXPECT_EQ(t.shell.exit_code(), c.quits ? std::optional<int>(0) : std::nullopt);
  }
}

TEST(Tray, AStoredHiddenIconStartsHiddenAndTheCommandShowsItAgain) {
  Tray t(true);
  EXPECT_FALSE(t.tray->visible());
  EXPECT_EQ(t.shell.invoke_from("main", "set_tray_visible", {{"visible", true}}), Json(nullptr));
  EXPECT_TRUE(t.tray->visible());
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(t.shell.invoke_from("main", "set_tray_visible", {{"visible", false}}), Json(nullptr));
  EXPECT_FALSE(t.tray->visible());
}

} // namespace
} // namespace tessaly::app
