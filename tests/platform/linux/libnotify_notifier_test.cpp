// The libnotify backend without a session bus: showing fails as an error and the permission
// is unknown, rather than hanging or crashing.
#include "src/platform/linux/libnotify_notifier.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace tessaly::platform {
namespace {

TEST(LibnotifyNotifier, NoNotificationServerIsAnErrorNotACrash) {
  tessaly::testing::TempDir dir;
  tessaly::testing::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS",
                                  "unix:path=" + (dir / "no-bus").string());
  tessaly::testing::ScopedEnv display("DISPLAY", std::nullopt);
  auto notifier = linux_backend::make_libnotify_notifier("Tessaly");
  auto shown = notifier->show("1 to-do due today", "Pay rent");
  ASSERT_FALSE(shown);
  EXPECT_FALSE(shown.error().message.empty());
  EXPECT_EQ(notifier->permission(), NotificationPermission::Unknown);
  EXPECT_EQ(to_string(notifier->permission()), "unknown");
}

} // namespace
} // namespace tessaly::platform
