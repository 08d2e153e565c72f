// GLib's records, from the old and the structured logging calls, in our log with their domain
// as the target and through our filter.
#include "src/platform/linux/glib_log.h"

#include "tests/support/log_capture.h"

#include <glib.h>
#include <gtest/gtest.h>

namespace tessaly::platform::linux_backend {
namespace {

using tessaly::testing::CapturedRecord;
using tessaly::testing::LogCapture;

TEST(GlibLog, LibraryRecordsReachOurLogUnderTheirDomain) {
  route_glib_log();
  route_glib_log(); // GLib takes one writer per process; a second call changes nothing
  LogCapture log;
  g_log("Gtk", G_LOG_LEVEL_WARNING, "no theme %s", "Adwaita-dark");
  g_log("GLib-GObject", G_LOG_LEVEL_CRITICAL, "invalid cast");
  g_log(nullptr, G_LOG_LEVEL_MESSAGE, "hello");
  g_log("Gtk", G_LOG_LEVEL_DEBUG, "dropped by our filter");
  g_log_structured("WebKit", G_LOG_LEVEL_INFO, "MESSAGE", "web process %d started", 7);
  struct Expected {
    LogLevel level;
    const char *target;
    const char *message;
  } expected[] = {
      {LogLevel::Warn, "Gtk", "no theme Adwaita-dark"},
      {LogLevel::Error, "GLib-GObject", "invalid cast"},
      {LogLevel::Info, "glib", "hello"},
      {LogLevel::Info, "WebKit", "web process 7 started"},
  };
  const std::vector<CapturedRecord> records = log.records();
  ASSERT_EQ(records.size(), std::size(expected));
  for (std::size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(expected[i].message);
    EXPECT_EQ(records[i].level, expected[i].level);
    EXPECT_EQ(records[i].target, expected[i].target);
    EXPECT_EQ(records[i].message, expected[i].message);
  }
}

} // namespace
} // namespace tessaly::platform::linux_backend
