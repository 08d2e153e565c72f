// The clipboard after our process has exited, under a private X server with a clipboard
// manager running: the user's own content that we held (written back after a paste) is handed
// to the manager as GTK's main loop ends, so a paste after our exit still finds it; our own
// dictated text is not handed over. This test process reads the clipboard as another program.
#include "src/platform/linux/gtk_clipboard.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <optional>
#include <string>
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

} // namespace
} // namespace tessaly::platform
