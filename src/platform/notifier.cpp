// Texts of the notification permission.
#include "src/platform/notifier.h"

namespace tessaly::platform {

std::string_view to_string(NotificationPermission permission) {
  switch (permission) {
  case NotificationPermission::Allowed: return "allowed";
  case NotificationPermission::Denied: return "denied";
  case NotificationPermission::Unknown: break;
  }
  // Reached by Unknown and by a value outside the enumerators, so the function returns text for
  // any input.
  return "unknown";
}

} // namespace tessaly::platform
