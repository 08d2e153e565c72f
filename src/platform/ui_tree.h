// The element tree of another program's window, read through the desktop's accessibility
// service: one flat record per element, the window itself first, then its descendants depth
// first, up to a budget. Roles are named with the words the meeting readers are written
// against: "AXWindow" (a window or frame), "AXButton" (push, toggle and split buttons),
// "AXMenuItem", "AXWebArea" (a web page's document), or empty for anything else.
#pragma once

#include "src/platform/desktop_windows.h"

#include <cstddef>
#include <string>
#include <vector>

namespace tessaly::platform {

struct UiElement {
  std::string role;
  std::string name;
  std::string description;
  std::string help;
  std::string value; // the page address of an "AXWebArea", else empty
  bool enabled = false;
};

class UiTree {
public:
  virtual ~UiTree() = default;
  // Up to `max` elements of the window: the window's own element first. Empty when the window
  // has no element the accessibility service knows, or the service is not there.
  virtual std::vector<UiElement> collect(const TopWindow &window, std::size_t max) = 0;
};

} // namespace tessaly::platform
