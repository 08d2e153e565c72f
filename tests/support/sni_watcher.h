// A StatusNotifier watcher for tests: owns "org.kde.StatusNotifierWatcher" on the session bus
// (a private bus from dbus-run-session), records the item that registers, and reads the item's
// status and its menu over D-Bus (com.canonical.dbusmenu), as a panel would. It runs on a thread
// of its own with its own connection, so the program under test keeps its loop: the answers are
// futures the test waits on while it pumps that loop.
#pragma once

#include "src/common/result.h"

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessaly::testing {

struct PanelMenuItem {
  int id = 0;
  std::string type;  // "standard" or "separator"
  std::string label; // as the panel would show it, with the mnemonic "_" taken out
  bool enabled = true;
  std::string toggle_type; // "checkmark" for a check item, else empty
  int toggle_state = 0;    // 1 checked
  std::vector<PanelMenuItem> children;
};

class StatusNotifierWatcherDouble {
public:
  // Fails when there is no session bus or the name is taken.
  static Result<std::unique_ptr<StatusNotifierWatcherDouble>> start();
  ~StatusNotifierWatcherDouble();

  // "bus-name/object/path" of the registered item; empty until one registers.
  std::string registered_item() const;
  // The item's "Status" property ("Active", "Passive") and its menu's whole layout.
  std::future<Result<std::string>> read_status();
  std::future<Result<PanelMenuItem>> read_menu();
  // Asks the item to act on a menu item, as a click in the panel does.
  std::future<Status> click(int id);

  struct Impl;

private:
  explicit StatusNotifierWatcherDouble(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The item of the menu with this label, searched depth first.
const PanelMenuItem *find_label(const PanelMenuItem &menu, std::string_view label);
// The item whose label begins with `prefix` ("Stop recording" before its elapsed time), searched
// the same way.
const PanelMenuItem *find_prefix(const PanelMenuItem &menu, std::string_view prefix);

} // namespace tessaly::testing
