// System-wide keyboard shortcuts with key down and key up. An accelerator is modifiers, then
// one main key, joined by "+" ("CommandOrControl+Alt+Space", "Alt+1"); names are compared
// without case. Registering a combination that another program holds is refused.
#pragma once

#include "src/common/result.h"

#include <functional>
#include <string_view>

namespace tessaly::platform {

// Called with true on key down and false on key up, from the registrar's own thread.
using KeyHandler = std::function<void(bool pressed)>;

class ShortcutRegistrar {
public:
  virtual ~ShortcutRegistrar() = default;
  // An error text when the accelerator cannot be parsed or the combination is taken.
  virtual Status register_shortcut(std::string_view accelerator, KeyHandler handler) = 0;
  virtual void unregister_shortcut(std::string_view accelerator) = 0;
};

} // namespace tessaly::platform
