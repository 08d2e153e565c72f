// libnotify backend. notify_init is process-wide and reference-free, so it is made once under a
// lock; each notification object is released after showing (the server keeps the notice).
#include "src/platform/linux/libnotify_notifier.h"

#include <libnotify/notify.h>

#include <memory>
#include <mutex>

namespace tessaly::platform::linux_backend {
namespace {

// Sends desktop notices and tells whether a notification server is there to take them. Both public
// calls begin with `initialise`, so the library is set up on first use, not in the constructor,
// and a set-up that fails is tried again at the next call. `show` turns each failing step into an
// error status, while `permission` discards the server's details and uses only whether it
// answered.
struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct GErrorFree {
  void operator()(GError *error) const { g_error_free(error); }
};

class LibnotifyNotifier final : public Notifier {
public:
  explicit LibnotifyNotifier(std::string app_name) : app_name_(std::move(app_name)) {}

  Status show(const std::string &title, const std::string &body) override {
    if (!initialise()) return fail("the notification service could not be initialised");
    std::unique_ptr<NotifyNotification, GObjectUnref> notification(
        notify_notification_new(title.c_str(), body.c_str(), nullptr));
    if (!notification) return fail("the notification could not be created");
    GError *raw = nullptr;
    if (!notify_notification_show(notification.get(), &raw)) {
      // The caller owns the GError that a failed call sets, so it gets an owner before its message
      // is copied out.
      std::unique_ptr<GError, GErrorFree> error(raw);
      return fail(error ? std::string(error->message) : std::string("the notification failed"));
    }
    return {};
  }

  NotificationPermission permission() override {
    if (!initialise()) return NotificationPermission::Unknown;
    gchar *name = nullptr, *vendor = nullptr, *version = nullptr, *spec_version = nullptr;
    const bool answered = notify_get_server_info(&name, &vendor, &version, &spec_version);
    // The strings start as null and g_free ignores null, so this also holds when no server
    // answered.
    g_free(name);
    g_free(vendor);
    g_free(version);
    g_free(spec_version);
    return answered ? NotificationPermission::Allowed : NotificationPermission::Unknown;
  }

private:
  bool initialise() {
    std::lock_guard lock(mutex_);
    // Once the library is initialised, by whichever caller, this name is no longer applied.
    return notify_is_initted() || notify_init(app_name_.c_str());
  }

  std::mutex mutex_;
  std::string app_name_;
};

} // namespace

std::unique_ptr<Notifier> make_libnotify_notifier(std::string app_name) {
  return std::make_unique<LibnotifyNotifier>(std::move(app_name));
}

} // namespace tessaly::platform::linux_backend
