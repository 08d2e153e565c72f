// The tray as a panel sees it: under Xvfb on a private session bus (dbus-run-session) with the
// StatusNotifier watcher double, the real AppIndicator item registers, and its menu is read back
// over D-Bus: the items and their texts, the elapsed time while recording, the microphone
// submenu, a click from the panel, and hiding the icon.
#include "src/app/app_host.h"
#include "src/app/startup.h"
#include "src/app/tray_menu.h"
#include "src/cloud/api/api.h"
#include "src/commands/tray_commands.h"
#include "src/devices/mic_choice.h"
#include "tests/support/display_helpers.h"
#include "tests/support/sni_watcher.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tessaly {
namespace {

using namespace display_test;
using testing::PanelMenuItem;

// The value of a read that worked; empty text when it failed.
std::string text_of(const Result<std::string> &read) {
  return read ? *read : std::string();
}

template <class T> T wait(GtkShell &app, std::future<T> answer) {
  const bool ready = app.pump_until(
      [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, kWait);
  EXPECT_TRUE(ready) << "no answer over D-Bus";
  return answer.get();
}

std::vector<std::string> labels(const PanelMenuItem &menu) {
  std::vector<std::string> out;
  for (const PanelMenuItem &i : menu.children)
    out.push_back(i.type == "separator" ? "---" : i.label);
  return out;
}

TEST(TrayPanel, TheRegisteredItemsMenuFollowsTheProgram) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus";
  auto watcher = testing::StatusNotifierWatcherDouble::start();
  ASSERT_TRUE(watcher) << watcher.error().message;
  auto host = std::make_shared<app::AppHost>();
  auto built = build_shell(app::make_shell_builder(app::make_command_handler(host)));
  if (!built) GTEST_SKIP() << built.error().message;
  GtkShell &app = **built;
  host->bind(app);
  auto api = cloud::api::new_api();
  ASSERT_TRUE(api);
  host->states().manage(std::make_shared<cloud::api::Api>(std::move(*api)));
  cloud::api::set_cloud_enabled(*host->states().try_state<cloud::api::Api>(), true);
  host->states().manage(std::make_shared<devices::mic_choice::MicDirectory>(
      devices::mic_choice::MicDirectory{.enumerate = [] {
        return std::vector<devices::mic_choice::MicDevice>{
            {.name = "Built-in", .is_default = true}, {.name = "usb_mic", .is_default = false}};
      }}));
  auto preferences = std::make_shared<devices::mic_choice::MicPreferences>();
  preferences->remember_pick("usb_mic");
  host->states().manage(preferences);
  ASSERT_TRUE(app::build_desktop_tray(*host));
  ASSERT_TRUE(app.pump_until([&] { return !(*watcher)->registered_item().empty(); }, kWait));

  auto menu = wait(app, (*watcher)->read_menu());
  ASSERT_TRUE(menu) << menu.error().message;
  EXPECT_EQ(labels(*menu),
            (std::vector<std::string>{"Start meeting notes", "Microphone", "---", "Cloud enabled",
                                      "---", "Show/Hide", "Settings\u2026", "Send feedback\u2026",
                                      "Check for updates\u2026", "---", "Tessaly 1.5.5",
                                      "Hide Tray Icon", "Quit"}));
  const PanelMenuItem *cloud = testing::find_label(*menu, "Cloud enabled");
  ASSERT_TRUE(cloud);
  EXPECT_EQ(cloud->toggle_type, "checkmark");
  EXPECT_EQ(cloud->toggle_state, 1);
  EXPECT_FALSE(testing::find_label(*menu, "Tessaly 1.5.5")->enabled);
  // The microphones, an underscore in a name shown as itself, the pick checked.
  const PanelMenuItem *mics = testing::find_label(*menu, "Microphone");
  ASSERT_TRUE(mics);
  EXPECT_EQ(labels(*mics),
            (std::vector<std::string>{"System default (Built-in)", "Built-in", "usb_mic"}));
  ASSERT_EQ(mics->children.size(), 3u);
  EXPECT_EQ(mics->children[0].toggle_state, 0);
  EXPECT_EQ(mics->children[2].toggle_state, 1);

  // While recording, from the recording's own thread.
  std::thread([&] {
    app::update_tray_recording(*host, {app::TrayRecording::Kind::Recording, 247'000});
  }).join();
  ASSERT_TRUE(app.pump_until(
      [&] {
        auto now = wait(app, (*watcher)->read_menu());
        return now && !now->children.empty() &&
               now->children[0].label == "Stop recording \u00b7 4:07";
      },
      kWait));

  // A click in the panel reaches the menu: Show/Hide hides the shown main window.
  ASSERT_TRUE(app.pump_until([&] { return app.window_state("main")->visible; }, kWait));
  const int show_hide = testing::find_label(*menu, "Show/Hide")->id;
  ASSERT_TRUE(wait(app, (*watcher)->click(show_hide)));
  EXPECT_TRUE(app.pump_until([&] { return !app.window_state("main")->visible; }, kWait));

  // Hiding the icon: the item says so to the panel.
  EXPECT_EQ(text_of(wait(app, (*watcher)->read_status())), "Active");
  ASSERT_TRUE(commands::set_tray_icon_visible(*host, false));
  ASSERT_TRUE(app.pump_until(
      [&] { return text_of(wait(app, (*watcher)->read_status())) == "Passive"; }, kWait));
  host->unbind();
}

} // namespace
} // namespace tessaly
