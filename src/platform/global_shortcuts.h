// System-wide keyboard shortcuts with key down and key up. An accelerator is modifiers, then
// one main key, joined by "+" ("CommandOrControl+Alt+Space", "Alt+1"); names are compared
// without case. Registering a combination that another program holds is refused.
#pragma once

#include "src/common/result.h"

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaly::platform {

// Called with true on key down and false on key up, from the registrar's own thread.
using KeyHandler = std::function<void(bool pressed)>;

class ShortcutRegistrar {
public:
  virtual ~ShortcutRegistrar() = default;
  // An error text when the accelerator cannot be parsed or the combination is taken.
  virtual Status register_shortcut(std::string_view accelerator, KeyHandler handler) = 0;
  // Several at once, one result per key in their order; a refused key does not fail the
  // others. A registrar whose every binding may ask the user (the portal) binds them in one
  // go; the others register them one by one.
  virtual std::vector<Status>
  register_shortcuts(std::vector<std::pair<std::string, KeyHandler>> keys) {
    std::vector<Status> out;
    out.reserve(keys.size());
    for (auto &[accelerator, handler] : keys)
      out.push_back(register_shortcut(accelerator, std::move(handler)));
    return out;
  }
  virtual void unregister_shortcut(std::string_view accelerator) = 0;
};

} // namespace tessaly::platform
