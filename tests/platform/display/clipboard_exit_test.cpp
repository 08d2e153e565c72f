// The clipboard after our process has exited, under a private X server: the user's own content
// that we held (written back after a paste) is handed to a clipboard manager as GTK's main loop
// ends, or, with none running, to our keeper process, so a paste after our exit still finds it;
// our own dictated text is not handed over. This test process reads the clipboard as another
// program.
#include "src/platform/linux/gtk_clipboard.h"
#include "tests/support/child_process.h"
#include "tests/support/test_picture.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

// Last: Xlib's macros (None, Status) would break the headers above.
#include <X11/Xlib.h>
#undef Status

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tessaly::platform {
namespace {

using tessaly::testing::ChildProcess;

// The child's next line that starts with `want`, within 10 s a line.
bool next_line_is(ChildProcess &child, std::string_view want) {
  while (auto line = child.read_line(10000))
    if (line->starts_with(want)) return true;
  return false;
}

// The clipboard's text as another program on the display reads it.
std::optional<std::string> clipboard_text() {
  auto text = linux_backend::GtkClipboardReader{}.read_text();
  return text ? *text : std::nullopt;
}

// Our process puts each content on the clipboard in turn ("user TEXT" or "dictated TEXT"),
// then exits.
void hold_and_exit(const std::vector<std::string> &contents) {
  ChildProcess owner({TESSALY_CLIPBOARD_OWNER});
  ASSERT_TRUE(next_line_is(owner, "ready"));
  for (const auto &content : contents) {
    owner.write(content + "\n");
    ASSERT_TRUE(next_line_is(owner, "owned"));
  }
  owner.write("quit\n");
  EXPECT_EQ(owner.wait(), 0);
}

TEST(ClipboardAtExit, TheUsersContentIsHandedToTheClipboardManager) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  ChildProcess manager({TESSALY_CLIPBOARD_MANAGER});
  ASSERT_TRUE(next_line_is(manager, "ready"));

  hold_and_exit({"user the user's text"});
  ASSERT_TRUE(next_line_is(manager, "saved ")) << "the manager was asked to keep the text";
  EXPECT_EQ(clipboard_text(), "the user's text");

  // Our dictated text over the user's content at exit: nothing is handed over.
  hold_and_exit({"user the user's text", "dictated a dictated secret"});
  EXPECT_EQ(clipboard_text(), std::nullopt);
}

// Waits (at most 20 s) until `done` holds.
template <class F> bool in_time(F done) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// No clipboard manager runs. Another program owns the clipboard with a text and a picture; our
// process borrows it for a paste and writes it back, then ends; the keeper it started (the
// application's own executable) serves both to this third process, which then takes the
// clipboard itself, and the keeper ends.
TEST(ClipboardAtExit, WithoutAManagerOurKeeperServesTheUsersTextAndPicture) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  const ClipboardImage picture = testing::test_picture(400, 300);
  {
    ChildProcess other({TESSALY_CLIPBOARD_OWNER});
    ASSERT_TRUE(next_line_is(other, "ready"));
    other.write("other the user's text\n");
    ASSERT_TRUE(next_line_is(other, "owned"));
    ChildProcess program({TESSALY_CLIPBOARD_OWNER, "--keeper", TESSALY_EXECUTABLE});
    ASSERT_TRUE(next_line_is(program, "ready"));
    program.write("borrow a dictated text\n");
    ASSERT_TRUE(next_line_is(program, "restored"));
    // Only what our process held is left to keep.
    other.write("quit\n");
    EXPECT_EQ(other.wait(), 0);
    program.write("quit\n");
    EXPECT_EQ(program.wait(), 0);
  }

  Display *x = XOpenDisplay(nullptr);
  ASSERT_NE(x, nullptr);
  const Atom clipboard = XInternAtom(x, "CLIPBOARD", False);
  ASSERT_TRUE(in_time([&] { return XGetSelectionOwner(x, clipboard) != None; }))
      << "nobody keeps the clipboard";
  const Window keeper = XGetSelectionOwner(x, clipboard);
  auto reader = linux_backend::make_gtk_clipboard();
  const SavedClipboard both =
      ClipboardBundle{.text = "the user's text", .html = std::nullopt, .image = picture};
  EXPECT_EQ(reader->read_saved(std::chrono::seconds(10)), both);

  // Another program takes the clipboard: the keeper lets it go and ends.
  ASSERT_TRUE(reader->write_saved(std::string("copied later")));
  EXPECT_TRUE(in_time([&] {
    XWindowAttributes attributes;
    XSync(x, False);
    return XGetWindowAttributes(x, keeper, &attributes) == 0;
  })) << "the keeper is still there";
  EXPECT_EQ(clipboard_text(), "copied later");
  XCloseDisplay(x);
}

} // namespace
} // namespace tessaly::platform
