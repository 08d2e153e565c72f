// Desktop notifications: one notification with a bold title line and a body line, and whether
// the desktop lets this application show them. Used by the daily to-do digest.
#pragma once

#include "src/common/result.h"

#include <string>
#include <string_view>

namespace tessaly::platform {

enum class NotificationPermission { Allowed, Denied, Unknown };

// "allowed", "denied", "unknown".
std::string_view to_string(NotificationPermission permission);

class Notifier {
public:
  virtual ~Notifier() = default;
  // Fails with the system's text when the notification cannot be created or shown.
  virtual Status show(const std::string &title, const std::string &body) = 0;
  virtual NotificationPermission permission() = 0;
};

} // namespace tessaly::platform
