// capture_screen through the real shell under Xvfb: a pattern drawn on the root window, the
// main window and the voice bar shown over it; the picture that comes back is the pattern
// alone, the size of the screen, and both windows are back afterwards with the main window
// focused.
#include "src/commands/dispatch.h"
#include "src/platform/linux/x11_screen_capture.h"
#include "tests/knowledge/answers/jpeg_reading.h"
#include "tests/support/display_helpers.h"
#include "tests/support/root_bars.h"

#include <gdk/gdkx.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#undef Status

namespace tessaly {
namespace {

using namespace display_test;

// The bars on the root; the root's size.
std::pair<int, int> draw_bars_on_root() {
  Display *display = XOpenDisplay(nullptr);
  testing::draw_root_bars(display);
  const int width = DisplayWidth(display, DefaultScreen(display));
  const int height = DisplayHeight(display, DefaultScreen(display));
  XCloseDisplay(display);
  return {width, height};
}

bool shown(GtkShell &shell, std::string_view label) {
  const auto state = shell.window_state(label);
  return state && state->visible;
}

TEST(ScreenCaptureCommand, ThePictureIsTheScreenWithoutOurWindowsWhichComeBackFocused) {
  auto hosted = start_hosted_shell();
  if (!hosted) GTEST_SKIP() << hosted.error().message;
  GtkShell &shell = *hosted->shell;
  const auto host = hosted->host;
  host->states().manage(
      std::shared_ptr<platform::ScreenCapture>(platform::linux_backend::make_x11_screen_capture()));
  const auto [width, height] = draw_bars_on_root();
  ASSERT_TRUE(host->build_overlay("voicebar"));
  ASSERT_TRUE(host->show_window("main"));
  ASSERT_TRUE(host->show_window("voicebar"));
  ASSERT_TRUE(
      shell.pump_until([&] { return shown(shell, "main") && shown(shell, "voicebar"); }, kWait));

  std::optional<commands::Answer> answer;
  std::mutex mutex;
  commands::CommandCall call{.name = "capture_screen",
                             .arguments = Json::object(),
                             .caller = {.window_label = "main", .app = host},
                             .reply = commands::Reply([&](commands::Answer a) {
                               std::lock_guard lock(mutex);
                               answer = std::move(a);
                             })};
  ASSERT_TRUE(commands::dispatch_command(std::move(call)));
  ASSERT_TRUE(shell.pump_until(
      [&] {
        std::lock_guard lock(mutex);
        return answer.has_value();
      },
      kWait));
  ASSERT_TRUE(answer->ok) << answer->json;
  const auto jpeg =
      screenshot_test::decode_screenshot(Json::parse(answer->json).get<std::string>());
  ASSERT_TRUE(jpeg) << jpeg.error().message;
  EXPECT_EQ(jpeg->width, width);
  EXPECT_EQ(jpeg->height, height);
  // The middle of each bar, in blocks down the whole height: nothing of ours covers any.
  for (int i = 0; i < 8; ++i)
    for (int y = 16; y + 32 < height; y += height / 8) {
      const int x = i * (width / 8) + width / 16 - 16;
      const auto mean = screenshot_test::block_mean(*jpeg, x, y, 32, 32);
      const testing::RootBar &bar = testing::root_bar_at(x, width);
      EXPECT_NEAR(mean.red, bar.red, 10) << "bar " << i << " at " << y;
      EXPECT_NEAR(mean.green, bar.green, 10) << "bar " << i << " at " << y;
      EXPECT_NEAR(mean.blue, bar.blue, 10) << "bar " << i << " at " << y;
    }
  // Both back, and the main window has the keyboard.
  const auto is_main = [](GtkWindow *w) {
    int w_width = 0, w_height = 0;
    gtk_window_get_size(w, &w_width, &w_height);
    return w_width == 960 && w_height == 800;
  };
  EXPECT_TRUE(shell.pump_until(
      [&] {
        GtkWidget *main_window = visible_toplevel(is_main);
        return shown(shell, "main") && shown(shell, "voicebar") && main_window &&
               gtk_window_is_active(GTK_WINDOW(main_window));
      },
      kWait));
}

} // namespace
} // namespace tessaly
