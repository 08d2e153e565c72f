// A stand-in service on a D-Bus connection of its own, for tests of code that talks to another
// program over a bus (a desktop portal, an accessible application): the connection is opened
// and the service's objects are registered on a thread of its own, whose main context answers
// the calls, so the test's thread stays free to make them.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <future>
#include <string>
#include <thread>

namespace tessaly::testing {

class BusService {
public:
  // Connects to the bus at `address` on the service's thread and runs `setup` there (it
  // registers objects, asks for names); ok() is false when either fails. The thread's loop
  // then answers calls until the service is destroyed.
  BusService(std::string address, std::function<bool(GDBusConnection *)> setup);
  ~BusService();
  BusService(const BusService &) = delete;
  BusService &operator=(const BusService &) = delete;

  bool ok() const { return ok_; }

private:
  void run(const std::string &address, const std::function<bool(GDBusConnection *)> &setup,
           std::promise<bool> &ready);

  bool ok_ = false;
  GMainContext *context_ = nullptr;
  GMainLoop *loop_ = nullptr;
  std::thread thread_;
};

// Asks the bus for `name`, replacing no owner; true when this connection is its owner now.
bool own_bus_name(GDBusConnection *bus, const char *name);

// The session bus's address; empty without one.
std::string session_bus_address();

// The path a desktop portal gives the request or session (`kind`: "request", "session") that
// `sender` asked for with the token its `options` hold under `key` ("handle_token",
// "session_handle_token"; "t" when there is none): the bus name ":1.42" is written "1_42".
std::string portal_handle_path(const gchar *sender, const char *kind, GVariant *options,
                               const char *key);

} // namespace tessaly::testing
