// A tray for tests: keeps the menu as handed over (with in-place changes applied), the
// visibility and the shade, and counts the changes. A panel shows it until the test says the
// panel went (set_in_panel), which tells the tray's owner as a real panel's leaving does.
#pragma once

#include "src/platform/tray_icon.h"

#include <string>
#include <utility>
#include <vector>

namespace tessaly::platform::fake {

class FakeTray final : public Tray {
public:
  FakeTray() = default;
  explicit FakeTray(TrayEvents events) : events_(std::move(events)) {}
  // The owner's handlers, for a tray made before its owner.
  void set_events(TrayEvents events) { events_ = std::move(events); }
  Status set_menu(std::vector<TrayMenuItem> menu) override {
    menu_ = std::move(menu);
    ++menus_set;
    return {};
  }
  Status update_item(const TrayMenuItem &item) override {
    TrayMenuItem *found = find(menu_, item.id);
    if (!found) return fail("tray: no menu item {}", item.id);
    found->text = item.text;
    found->enabled = item.enabled;
    found->checked = item.checked;
    ++items_updated;
    return {};
  }
  Status set_visible(bool visible) override {
    visible_ = visible;
    return {};
  }
  bool visible() const override { return visible_; }
  bool in_panel() const override { return in_panel_; }
  Status set_shade(TrayShade shade) override {
    shade_ = shade;
    return {};
  }

  void set_in_panel(bool shown) {
    in_panel_ = shown;
    if (events_.panel_changed) events_.panel_changed(shown);
  }
  // A click on the item, as the panel reports it.
  void click(const std::string &id) {
    if (events_.menu_clicked) events_.menu_clicked(id);
  }

  const std::vector<TrayMenuItem> &menu() const { return menu_; }
  const TrayMenuItem *item(const std::string &id) { return find(menu_, id); }
  TrayShade shade() const { return shade_; }
  int menus_set = 0;
  int items_updated = 0;

private:
  static TrayMenuItem *find(std::vector<TrayMenuItem> &items, const std::string &id) {
    for (TrayMenuItem &i : items) {
      if (i.id == id) return &i;
      if (TrayMenuItem *inner = find(i.children, id)) return inner;
    }
    return nullptr;
  }
  TrayEvents events_;
  std::vector<TrayMenuItem> menu_;
  bool visible_ = true;
  bool in_panel_ = true;
  TrayShade shade_ = TrayShade::White;
};

} // namespace tessaly::platform::fake
