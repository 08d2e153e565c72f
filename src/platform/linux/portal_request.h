// Requests to xdg-desktop-portal: a call answers at once with a request handle, and the result
// comes later in that request's Response signal. The handle's path is built from our bus name
// and a token of ours, so the signal is subscribed before the call and cannot be missed. A
// `PortalBus` is a session bus connection of its own with a main context of its own: its
// signals come to that context alone, and a wait runs it on the calling thread, bounded, so the
// caller's loop (GTK's, when there is one) is never entered.
#pragma once

#include "src/common/result.h"
#include "src/platform/linux/portal_bus.h"

#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace tessaly::platform::linux_backend {

// What a request's Response signal carried: 0 granted, 1 cancelled by the user, 2 ended
// otherwise; `results` is owned (unref'd by the destructor).
struct PortalAnswer {
  std::uint32_t response = 2;
  GVariant *results = nullptr;
  PortalAnswer() = default;
  PortalAnswer(PortalAnswer &&other) noexcept;
  PortalAnswer &operator=(PortalAnswer &&other) noexcept;
  ~PortalAnswer();
};

// Why a request brought no answer: the call itself failed (no portal, or it refused), or the
// Response did not come in time (the request was then abandoned).
struct PortalFailure {
  enum class Kind { Refused, NoAnswer };
  Kind kind = Kind::Refused;
  std::string detail; // the call's error, for Refused
};

class PortalBus {
public:
  // Fails without a session bus.
  static Result<PortalBus> open();
  PortalBus(PortalBus &&other) noexcept;
  PortalBus &operator=(PortalBus &&) = delete;
  ~PortalBus();

  GDBusConnection *connection() const { return bus_; }
  GMainContext *context() const { return context_; }

  // Calls `method` of `interface` with `parameters` (floating; its options must hold
  // "handle_token" = `token`) and waits for the Response, the call at most `call_wait` and the
  // answer at most `answer_wait`.
  Result<PortalAnswer, PortalFailure> request(const char *interface, const char *method,
                                              GVariant *parameters, const std::string &token,
                                              std::chrono::milliseconds call_wait,
                                              std::chrono::milliseconds answer_wait);

  // A plain method call (no request object), bounded by `wait`; the reply is dropped.
  Status call(const char *interface, const char *method, GVariant *parameters,
              std::chrono::milliseconds wait, const char *path = kPortalObjectPath);

  // Runs the context's pending events without blocking (signals already received).
  void dispatch_pending();

private:
  PortalBus(GDBusConnection *bus, GMainContext *context) : bus_(bus), context_(context) {}
  GDBusConnection *bus_ = nullptr;
  GMainContext *context_ = nullptr;
};

} // namespace tessaly::platform::linux_backend
