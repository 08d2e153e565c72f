// The settings portal's colour scheme against a portal stand-in on a bus daemon of the test's
// own: the first answer (ReadOne, or Read from an older portal), the changes the portal
// announces, the same signal sent by another program on the bus, and a bus without a portal.
#include "src/platform/linux/desktop_color_scheme.h"
#include "tests/support/log_capture.h"
#include "tests/support/settings_portal_double.h"
#include "tests/support/shortcuts_portal_double.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <vector>

namespace tessaly::platform::linux_backend {
namespace {

using namespace std::chrono_literals;
using testing::PrivateBus;
using testing::SettingsPortalDouble;

// Runs this thread's main context, where the watch lives, until `done` or the bound.
bool pump_until(const std::function<bool()> &done, std::chrono::milliseconds bound = 30s) {
  bool expired = false;
  const guint timer = g_timeout_add(
      static_cast<guint>(bound.count()),
      [](gpointer flag) -> gboolean {
        *static_cast<bool *>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &expired);
  while (!done() && !expired)
    g_main_context_iteration(nullptr, TRUE);
  if (!expired) g_source_remove(timer);
  return done();
}

TEST(PortalColorScheme, TheFirstAnswerThenOnlyThePortalsOwnChanges) {
  PrivateBus bus;
  SettingsPortalDouble portal(bus.address(), 2);
  ASSERT_TRUE(portal.ok());
  std::vector<ColorScheme> heard;
  auto watch = watch_portal_color_scheme({.bus_address = bus.address()},
                                         [&](ColorScheme scheme) { heard.push_back(scheme); });
  ASSERT_TRUE(pump_until([&] { return heard.size() == 1; }));
  EXPECT_EQ(heard[0], ColorScheme::Light);
  EXPECT_EQ(watch->current(), ColorScheme::Light);

  // Another program's signal reaches the watch before the portal's next one, and is not taken.
  portal.send_as_another_program(1);
  portal.set_color_scheme(0);
  ASSERT_TRUE(pump_until([&] { return heard.size() == 2; }));
  EXPECT_EQ(heard[1], ColorScheme::NoPreference);

  portal.set_color_scheme(1);
  ASSERT_TRUE(pump_until([&] { return heard.size() == 3; }));
  EXPECT_EQ(heard[2], ColorScheme::Dark);
  EXPECT_EQ(watch->current(), ColorScheme::Dark);
  EXPECT_EQ(portal.reads(), 1);
}

TEST(PortalColorScheme, AnOlderPortalIsReadWithReadAndNoPortalLeavesNoPreference) {
  PrivateBus bus;
  {
    SettingsPortalDouble older(bus.address(), 1, /*read_one=*/false);
    ASSERT_TRUE(older.ok());
    std::vector<ColorScheme> heard;
    auto watch = watch_portal_color_scheme({.bus_address = bus.address()},
                                           [&](ColorScheme scheme) { heard.push_back(scheme); });
    ASSERT_TRUE(pump_until([&] { return !heard.empty(); }));
    EXPECT_EQ(heard, std::vector<ColorScheme>{ColorScheme::Dark});
  }
  // The portal is gone from the bus: the read fails, says so, and nothing is heard.
  testing::LogCapture log;
  std::vector<ColorScheme> heard;
  auto watch = watch_portal_color_scheme({.bus_address = bus.address()},
                                         [&](ColorScheme scheme) { heard.push_back(scheme); });
  ASSERT_TRUE(pump_until([&] { return log.contains("theme: the settings portal gave no"); }));
  EXPECT_TRUE(heard.empty());
  EXPECT_EQ(watch->current(), ColorScheme::NoPreference);
}

} // namespace
} // namespace tessaly::platform::linux_backend
