// A stand-in for the desktop's GlobalShortcuts portal on a bus of the test's own: it owns the
// portal's name, answers CreateSession and BindShortcuts as told, records every request, and
// lets the test press and release a bound shortcut (Activated, Deactivated) or close the
// session as the desktop would.
#pragma once

#include "tests/support/bus_service.h"
#include "tests/support/child_process.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tessaly::testing {

// A session bus daemon of the test's own; ended with the object.
class PrivateBus {
public:
  PrivateBus();
  const std::string &address() const { return address_; }

private:
  std::unique_ptr<ChildProcess> daemon_;
  std::string address_;
};

class ShortcutsPortalDouble {
public:
  enum class Reply { Answer, Never, Cancel };
  struct Behaviour {
    Reply create = Reply::Answer;
    Reply bind = Reply::Answer;
    std::vector<std::string> unbindable = {}; // ids left out of BindShortcuts' answer
  };
  struct Request {
    std::string method;
    std::string arguments; // as GVariant prints them
  };
  struct Offered {
    std::string id;
    std::string preferred_trigger;
  };

  ShortcutsPortalDouble(const std::string &address, Behaviour behaviour);
  bool ok() const { return service_->ok(); }

  std::vector<Request> requests() const;
  // The shortcuts of the latest BindShortcuts, and the session they were bound on.
  std::vector<Offered> last_offered() const;
  std::string bound_session() const;
  // Waits (bounded) until a request of `method` has come `count` times.
  bool wait_for(const std::string &method, std::size_t count,
                std::chrono::milliseconds wait = std::chrono::seconds(10)) const;

  void press(const std::string &id) { emit_key("Activated", id); }
  void release(const std::string &id) { emit_key("Deactivated", id); }
  void close_session(); // the desktop ends the bound session

private:
  bool serve(GDBusConnection *bus);
  void emit_key(const char *signal, const std::string &id);
  std::size_t count_locked(const std::string &method) const;
  static void on_call(GDBusConnection *bus, const gchar *sender, const gchar *path,
                      const gchar *interface, const gchar *method, GVariant *parameters,
                      GDBusMethodInvocation *invocation, gpointer data);
  static GVariant *on_property(GDBusConnection *, const gchar *, const gchar *, const gchar *,
                               const gchar *, GError **, gpointer);
  void answer(GDBusConnection *bus, const gchar *sender, GVariant *options, Reply reply,
              GVariant *results, GDBusMethodInvocation *invocation);

  Behaviour behaviour_;
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  std::vector<Request> requests_;
  std::vector<Offered> offered_;
  std::string bound_session_;
  std::string client_;
  GDBusConnection *bus_ = nullptr;
  // Last: it answers calls into the members above until it is gone.
  std::unique_ptr<BusService> service_;
};

} // namespace tessaly::testing
