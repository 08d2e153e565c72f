// GTK's clipboard on a Wayland display: GTK as a native Wayland client of a private headless
// session (tests/support/with_weston.sh). A compositor drops a clipboard offered by a program
// without the keyboard focus, so the write is refused (and the paste types its text instead).
#include "src/platform/linux/gtk_clipboard.h"
#include "tests/support/wayland_session.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

namespace tessaly::platform::linux_backend {
namespace {

TEST(WaylandClipboard, AWriteWhileNoneOfOurWindowsHasTheFocusIsRefused) {
  if (const auto why = tessaly::testing::no_wayland_session()) GTEST_SKIP() << *why;
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  // This thread is GTK's: the clipboard's calls run here at once.
  ASSERT_TRUE(g_main_context_acquire(g_main_context_default()));
  const auto clipboard = make_gtk_clipboard();
  const auto before = clipboard->change_count();
  for (const auto &written :
       {clipboard->write_marked_text("dictated"), clipboard->write_saved(std::string("the user's")),
        clipboard->write_rich("<b>x</b>", "x")}) {
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message,
              "the desktop takes the clipboard only from the program with the focus");
  }
  EXPECT_EQ(clipboard->change_count(), before);
  g_main_context_release(g_main_context_default());
}

} // namespace
} // namespace tessaly::platform::linux_backend
