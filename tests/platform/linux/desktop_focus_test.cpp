// The focus, element-tree and foreground backends on a machine without a desktop: no X display and
// no accessibility bus. Every look-up answers none, and none of them ends the process.
#include "src/platform/linux/atspi_focus.h"
#include "src/platform/linux/atspi_ui_tree.h"
#include "src/platform/linux/x11_input.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <unistd.h>

namespace tessaly::platform::linux_backend {
namespace {

TEST(DesktopFocus, WithoutADesktopEveryLookUpAnswersNone) {
  if (std::getenv("DISPLAY") != nullptr) GTEST_SKIP() << "a desktop is there";
  auto focus = make_atspi_focus();
  EXPECT_FALSE(focus->has_element());
  EXPECT_EQ(focus->password_state(), PasswordState::Unknown);
  EXPECT_FALSE(focus->read_text().has_value());
  EXPECT_FALSE(focus->select_before_caret("words"));
  EXPECT_EQ(focus->selection().kind, SelectionKind::Unreadable);

  auto tree = make_atspi_ui_tree();
  const TopWindow own{.id = 1, .pid = static_cast<std::uint32_t>(getpid()), .title = "Tessaly"};
  EXPECT_TRUE(tree->collect(own, 100).empty());

  auto front = make_x11_foreground();
  EXPECT_EQ(front->window(), std::nullopt);
  EXPECT_EQ(front->exe_name(), std::nullopt);
  EXPECT_FALSE(front->activate(1));
}

} // namespace
} // namespace tessaly::platform::linux_backend
