// The application's icon in the panel (a StatusNotifierItem on Linux) and its menu. The menu is
// handed over whole; an item already in it can have its text, enabled flag and check mark
// changed in place. Whether a panel shows the icon at all is the desktop's: the tray reports it,
// and each change of it. Every call is on the event-loop thread, and so are the events.
#pragma once

#include "src/common/result.h"

#include <functional>
#include <string>
#include <vector>

namespace tessaly::platform {

struct TrayMenuItem {
  enum class Kind { Item, Check, Submenu, Separator };
  Kind kind = Kind::Item;
  std::string id{};
  std::string text{}; // shown as written: the backend escapes its own mnemonic marks
  bool enabled = true;
  bool checked = false;
  std::vector<TrayMenuItem> children{}; // of a submenu
  bool operator==(const TrayMenuItem &) const = default;
};

// Black suits a light panel, white a dark one.
enum class TrayShade { Black, White };

struct TrayEvents {
  std::function<void(const std::string &id)> menu_clicked;
  // A panel took up the icon, or the last one let it go.
  std::function<void(bool shown)> panel_changed = {};
};

class Tray {
public:
  virtual ~Tray() = default;
  virtual Status set_menu(std::vector<TrayMenuItem> menu) = 0;
  // By the item's id; an error when the menu has no such item.
  virtual Status update_item(const TrayMenuItem &item) = 0;
  virtual Status set_visible(bool visible) = 0;
  virtual bool visible() const = 0;
  // Whether a panel shows the icon (as it stands, hidden by set_visible or not): without one,
  // no menu item can be reached.
  virtual bool in_panel() const = 0;
  virtual Status set_shade(TrayShade shade) = 0;
};

} // namespace tessaly::platform
