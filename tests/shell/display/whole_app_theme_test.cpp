// The desktop's light or dark preference changed while the whole application runs, from outside
// the process as a desktop changes it: an XSETTINGS manager (xsettingsd) naming another GTK
// theme, and the settings portal (a stand-in owning the portal's name on the test's private
// session bus) announcing another colour scheme. The tray icon, the main window's page and its
// view follow while "appearance" follows the system; the user's own choice holds the pages.
#include "src/app/app_host.h"
#include "src/app/setup/setup.h"
#include "src/app/tray_menu.h"
#include "src/common/paths.h"
#include "src/platform/fake/fake_tray.h"
#include "tests/shell/display/whole_app.h"
#include "tests/support/bus_service.h"
#include "tests/support/child_process.h"
#include "tests/support/display_helpers.h"
#include "tests/support/settings_portal_double.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace tessaly {
namespace {

using namespace display_test;
using platform::ColorScheme;
using platform::TrayShade;

// The page drawn in the light or the dark colours of "follow the system".
constexpr std::string_view kLightPage =
    "document.documentElement.dataset.theme === 'system' && "
    "!matchMedia('(prefers-color-scheme: dark)').matches && "
    "getComputedStyle(document.documentElement).getPropertyValue('--bg').trim() === '#f7f7f5'";
constexpr std::string_view kDarkPage =
    "document.documentElement.dataset.theme === 'system' && "
    "matchMedia('(prefers-color-scheme: dark)').matches && "
    "getComputedStyle(document.documentElement).getPropertyValue('--bg').trim() === '#17181a'";

// Debian's xsettingsd on the test's X server, naming the GTK theme; a new name is loaded on
// SIGHUP. Its notices come on standard error, which is read to know that it has done each step.
class XSettingsManager {
public:
  XSettingsManager(std::filesystem::path config, const std::string &theme)
      : config_(std::move(config)) {
    write(theme);
    process_ = std::make_unique<testing::ChildProcess>(
        std::vector<std::string>{"sh", "-c", "exec xsettingsd -c \"$0\" 2>&1", config_.string()});
    ok_ = said("Took ownership of selection");
  }
  bool ok() const { return ok_; }
  // Names another theme and waits until the manager has published it.
  bool name(const std::string &theme) {
    write(theme);
    process_->kill(SIGHUP);
    return said("Reloading configuration") && said("Loaded");
  }

private:
  void write(const std::string &theme) {
    testing::write_file(config_, "Net/ThemeName \"" + theme + "\"\n");
  }
  bool said(std::string_view part) {
    while (auto line = process_->read_line(60'000))
      if (line->find(part) != std::string::npos) return true;
    return false;
  }
  std::filesystem::path config_;
  std::unique_ptr<testing::ChildProcess> process_;
  bool ok_ = false;
};

// A run that follows the system, with a tray whose shade the test reads.
struct ThemeRun {
  testing::TempDir home;
  testing::ScopedDataFolders folders{home.path()};
  std::shared_ptr<platform::fake::FakeTray> tray = std::make_shared<platform::fake::FakeTray>();

  Result<RunningApp> start() {
    auto roaming = roaming_data_dir();
    if (!roaming) return tl::unexpected(roaming.error());
    testing::write_file(*roaming / "settings.json", R"({"appearance": "system"})");
    app::SetupOptions options;
    options.build_tray = [tray = tray](app::AppHost &host) {
      return app::build_tray(
          host,
          [tray](TrayShade shade, platform::TrayEvents) -> Result<std::shared_ptr<platform::Tray>> {
            (void)tray->set_shade(shade);
            return tray;
          },
          app::panel_shade);
    };
    return start_app(std::make_shared<app::AppHost>(), std::move(options));
  }
};

TEST(WholeAppTheme, AThemeTheDesktopsSettingsManagerNamesReachesTheTrayThePageAndTheView) {
  ThemeRun run;
  XSettingsManager desktop(run.home.path() / "xsettingsd.conf", "Adwaita");
  ASSERT_TRUE(desktop.ok()) << "xsettingsd did not take the settings selection";
  auto built = run.start();
  if (!built) GTEST_SKIP() << built.error().message;
  GtkShell &app = **built;
  ASSERT_TRUE(wait_for_page(app, "main", "document.querySelector('nav.sidebar') !== null"));
  EXPECT_EQ(app.desktop_color_scheme(), ColorScheme::Light);
  EXPECT_EQ(run.tray->shade(), TrayShade::Black);
  EXPECT_TRUE(wait_for_page(app, "main", kLightPage));

  ASSERT_TRUE(desktop.name("Adwaita-dark"));
  ASSERT_TRUE(app.pump_until([&] { return run.tray->shade() == TrayShade::White; }, kWait));
  EXPECT_TRUE(app.prefers_dark());
  EXPECT_EQ(app.window_state("main")->background, "#17181aff");
  EXPECT_TRUE(wait_for_page(app, "main", kDarkPage));

  // Back to light: the dark preference the shell wrote for the dark theme is its own, not the
  // desktop's, so it does not keep the desktop dark.
  ASSERT_TRUE(desktop.name("Adwaita"));
  ASSERT_TRUE(app.pump_until([&] { return run.tray->shade() == TrayShade::Black; }, kWait));
  EXPECT_FALSE(app.prefers_dark());
  EXPECT_EQ(app.window_state("main")->background, "#f7f7f5ff");
  EXPECT_TRUE(wait_for_page(app, "main", kLightPage));

  // The user picks light: the desktop going dark re-shades the tray and changes nothing visible
  // in the window.
  ASSERT_TRUE(evaluate(app, "main", "location.hash = '#/settings'; return 1;"));
  ASSERT_TRUE(wait_for_page(app, "main", R"((() => {
      const pick = document.querySelector('#setting-appearance');
      if (!pick) return false;
      pick.value = 'light';
      pick.dispatchEvent(new Event('change', { bubbles: true }));
      return document.documentElement.dataset.theme === 'light';
    })())"));
  ASSERT_TRUE(desktop.name("Adwaita-dark"));
  ASSERT_TRUE(app.pump_until([&] { return run.tray->shade() == TrayShade::White; }, kWait));
  EXPECT_FALSE(app.prefers_dark());
  EXPECT_EQ(app.window_state("main")->background, "#f7f7f5ff");
  EXPECT_EQ(evaluate(app, "main", R"(
      const root = getComputedStyle(document.documentElement);
      return [document.documentElement.dataset.theme, root.getPropertyValue('--bg').trim(),
              root.colorScheme];)"),
            Json({"light", "#f7f7f5", "light"}));
}

TEST(WholeAppTheme, TheSettingsPortalsColorSchemeReachesTheTrayAndThePage) {
  ThemeRun run;
  testing::SettingsPortalDouble portal(testing::session_bus_address(), 2);
  ASSERT_TRUE(portal.ok()) << "the portal's name could not be owned on the session bus";
  auto built = run.start();
  if (!built) GTEST_SKIP() << built.error().message;
  GtkShell &app = **built;
  ASSERT_TRUE(wait_for_page(app, "main", "document.querySelector('nav.sidebar') !== null"));
  // The portal's first answer: light.
  ASSERT_TRUE(app.pump_until([&] { return run.tray->shade() == TrayShade::Black; }, kWait));
  EXPECT_EQ(portal.reads(), 1);
  EXPECT_TRUE(wait_for_page(app, "main", kLightPage));

  portal.set_color_scheme(1);
  ASSERT_TRUE(app.pump_until([&] { return run.tray->shade() == TrayShade::White; }, kWait));
  EXPECT_EQ(app.desktop_color_scheme(), ColorScheme::Dark);
  EXPECT_EQ(app.window_state("main")->background, "#17181aff");
  EXPECT_TRUE(wait_for_page(app, "main", kDarkPage));

  portal.set_color_scheme(2);
  ASSERT_TRUE(app.pump_until([&] { return run.tray->shade() == TrayShade::Black; }, kWait));
  EXPECT_TRUE(wait_for_page(app, "main", kLightPage));
}

} // namespace
} // namespace tessaly
