// Notifications on Linux desktops through libnotify (the freedesktop notification service on
// the session bus). There is no per-application switch to read: the permission is "allowed"
// while a notification server answers, "unknown" otherwise.
#pragma once

#include "src/platform/notifier.h"

#include <memory>
#include <string>

namespace tessaly::platform::linux_backend {

// `app_name` is the name the notification server shows and groups by.
std::unique_ptr<Notifier> make_libnotify_notifier(std::string app_name);

} // namespace tessaly::platform::linux_backend
