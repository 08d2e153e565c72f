// A stand-in for the desktop's remote-input service (xdg-desktop-portal's RemoteDesktop
// interface) on the session bus: it owns the portal's name, answers CreateSession,
// SelectDevices and Start through Request Response signals, takes key symbols, closes sessions
// (on request, or by itself after a number of keys) and records every request it was sent, the
// refused ones too.
#pragma once

#include "tests/support/bus_service.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tessaly::testing {

struct RemoteDesktopScript {
  std::uint32_t version = 2;
  // The method ("CreateSession", "SelectDevices" or "Start") whose Response never comes.
  std::string never_answers;
  // Start's response: 0 granted, 1 declined by the user.
  std::uint32_t start_response = 0;
  // The restore token Start answers (empty: none).
  std::string restore_token = "grant-1";
  // The service closes its first session (Closed signal) after this many key events; 0: never.
  int close_after_keys = 0;
};

struct RecordedKey {
  std::uint32_t symbol = 0;
  bool pressed = false;
  bool accepted = false; // false: sent to a closed session and refused
  bool operator==(const RecordedKey &) const = default;
};

class RemoteDesktopDouble {
public:
  explicit RemoteDesktopDouble(RemoteDesktopScript script);
  bool ok() const { return service_.ok(); }

  // "CreateSession", "SelectDevices types=1 persist_mode=2 restore_token=grant-1", "Start",
  // "Close", in order (key events are in keys()).
  std::vector<std::string> requests() const;
  std::vector<RecordedKey> keys() const;
  int sessions_made() const;

private:
  bool serve(GDBusConnection *bus);
  static void on_call(GDBusConnection *bus, const gchar *sender, const gchar *path,
                      const gchar *interface, const gchar *method, GVariant *parameters,
                      GDBusMethodInvocation *invocation, gpointer data);
  void answer_request(GDBusConnection *bus, const gchar *sender, const std::string &method,
                      GVariant *options, GDBusMethodInvocation *invocation, GVariant *results);
  void close_session(const std::string &path);
  void record(std::string request);

  RemoteDesktopScript script_;
  mutable std::mutex lock_;
  std::vector<std::string> requests_;
  std::vector<RecordedKey> keys_;
  int sessions_ = 0;
  int keys_in_session_ = 0;
  std::string open_session_; // the open session's path; empty when none
  // The interfaces' descriptions, parsed once; freed after the service is gone.
  std::unique_ptr<GDBusNodeInfo, void (*)(GDBusNodeInfo *)> nodes_{nullptr, g_dbus_node_info_unref};
  // Last: it answers calls into the members above until it is gone.
  BusService service_;
};

} // namespace tessaly::testing
