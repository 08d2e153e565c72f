// GTK's clipboard on a Wayland display: a headless weston of the test's own, and GTK as its
// native Wayland client. A compositor drops a clipboard offered by a program without the
// keyboard focus, so the write is refused (and the paste types its text instead).
#include "src/platform/linux/gtk_clipboard.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <thread>

#include <unistd.h>

namespace tessaly::platform::linux_backend {
namespace {

using namespace std::chrono_literals;

bool have_weston() {
  return std::filesystem::exists("/usr/bin/weston");
}

TEST(WaylandClipboard, AWriteWhileNoneOfOurWindowsHasTheFocusIsRefused) {
  if (!have_weston()) GTEST_SKIP() << "weston is not installed";
  tessaly::testing::TempDir runtime;
  std::filesystem::permissions(runtime.path(), std::filesystem::perms::owner_all);
  tessaly::testing::ScopedEnv runtime_dir("XDG_RUNTIME_DIR", runtime.path().string());
  const std::string socket = "wayland-tessaly-" + std::to_string(::getpid());
  tessaly::testing::ChildProcess weston(
      {"/usr/bin/weston", "--backend=headless-backend.so", "--socket=" + socket, "--idle-time=0"},
      {.environment = {},
       .errors = runtime.path() / "weston.log",
       .default_sigpipe = false,
       .quiet = true});
  // The socket appears once the compositor listens (bounded: a broken weston fails the test).
  bool listening = false;
  for (int i = 0; i < 200 && !(listening = std::filesystem::exists(runtime.path() / socket)); ++i)
    std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(listening) << tessaly::testing::read_file(runtime.path() / "weston.log");
  tessaly::testing::ScopedEnv display("WAYLAND_DISPLAY", socket);
  tessaly::testing::ScopedEnv no_x("DISPLAY", std::nullopt);
  gdk_set_allowed_backends("wayland");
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
