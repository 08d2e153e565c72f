// Portal requests on a connection of their own: see portal_request.h.
#include "src/platform/linux/portal_request.h"

#include <optional>
#include <utility>

namespace tessaly::platform::linux_backend {
namespace {

// Turns the portal's call and later signal into one blocking call. PortalBus::open pairs a private
// connection with a private context; request listens on the path built from the token, makes the
// call, then runs the context until on_response fills a Waiting or on_time_out sets a flag. Both
// callbacks write to locals of request, so the subscription and the timer have to be gone before
// it returns. PortalBus::call waits for the method's reply alone.
struct Waiting {
  std::optional<PortalAnswer> answer;
};

void on_response(GDBusConnection *, const gchar *, const gchar *, const gchar *, const gchar *,
                 GVariant *parameters, gpointer data) {
  auto *waiting = static_cast<Waiting *>(data);
  PortalAnswer answer;
  guint32 response = 2;
  // "@a{sv}" hands over a reference of our own, which PortalAnswer's destructor gives back.
  g_variant_get(parameters, "(u@a{sv})", &response, &answer.results);
  answer.response = response;
  waiting->answer = std::move(answer);
}

gboolean on_time_out(gpointer flag) {
  *static_cast<bool *>(flag) = true;
  return G_SOURCE_REMOVE;
}

int millis(std::chrono::milliseconds wait) {
  return static_cast<int>(wait.count());
}

} // namespace

// The source is left with null, so the reference is dropped once, by the new owner.
PortalAnswer::PortalAnswer(PortalAnswer &&other) noexcept
    : response(other.response), results(std::exchange(other.results, nullptr)) {}

PortalAnswer &PortalAnswer::operator=(PortalAnswer &&other) noexcept {
  // Without this test, assigning an answer to itself would unref the results it goes on holding.
  if (this != &other) {
    if (results) g_variant_unref(results);
    response = other.response;
    results = std::exchange(other.results, nullptr);
  }
  return *this;
}

PortalAnswer::~PortalAnswer() {
  if (results) g_variant_unref(results);
}

Result<PortalBus> PortalBus::open() {
  GMainContext *context = g_main_context_new();
  // Signal subscriptions made while this context is the thread's default deliver to it.
  g_main_context_push_thread_default(context);
  auto bus = open_portal_bus();
  g_main_context_pop_thread_default(context);
  // No PortalBus owns the context yet, so it is released here.
  if (!bus) {
    g_main_context_unref(context);
    return tl::unexpected(bus.error());
  }
  return PortalBus(*bus, context);
}

// The emptied bus holds two nulls, which its destructor skips; its other methods need a live
// connection and context.
PortalBus::PortalBus(PortalBus &&other) noexcept
    : bus_(std::exchange(other.bus_, nullptr)), context_(std::exchange(other.context_, nullptr)) {}

PortalBus::~PortalBus() {
  if (bus_) {
    // Closed before the context is drained, so that the connection does not go on feeding the loop
    // below.
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
  if (context_) {
    // What the closed connection still queued on our context is dropped with it.
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_unref(context_);
  }
}

// The callbacks run inside this call, on the calling thread, so state such as the keyboard's
// closed_ may have changed when it returns.
void PortalBus::dispatch_pending() {
  while (g_main_context_iteration(context_, FALSE)) {
  }
}

Result<PortalAnswer, PortalFailure> PortalBus::request(const char *interface, const char *method,
                                                       GVariant *parameters,
                                                       const std::string &token,
                                                       std::chrono::milliseconds call_wait,
                                                       std::chrono::milliseconds answer_wait) {
  const std::string path = portal_handle_path(bus_, "request", token);
  Waiting waiting;
  g_main_context_push_thread_default(context_);
  const guint subscription = g_dbus_connection_signal_subscribe(
      bus_, kPortalBusName, "org.freedesktop.portal.Request", "Response", path.c_str(), nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, on_response, &waiting, nullptr);
  g_main_context_pop_thread_default(context_);

  GError *error = nullptr;
  GVariant *reply = g_dbus_connection_call_sync(
      bus_, kPortalBusName, kPortalObjectPath, interface, method, parameters, G_VARIANT_TYPE("(o)"),
      G_DBUS_CALL_FLAGS_NONE, millis(call_wait), nullptr, &error);
  if (reply == nullptr) {
    g_dbus_connection_signal_unsubscribe(bus_, subscription);
    // Runs what is already queued while `waiting` still exists.
    dispatch_pending();
    return tl::unexpected(PortalFailure{PortalFailure::Kind::Refused, take_gerror(error)});
  }
  // The returned handle is not needed: `path`, built from the same token, already names the
  // request.
  g_variant_unref(reply);

  bool timed_out = false;
  // Started after the call has returned, so the two bounds add up: 5 s for the call and 120 s for
  // consent can block for 125 s.
  GSource *timer = g_timeout_source_new(static_cast<guint>(answer_wait.count()));
  g_source_set_callback(timer, on_time_out, &timed_out, nullptr);
  g_source_attach(timer, context_);
  // Any event on the context ends a blocking iteration, a session's Closed signal included, so
  // both conditions are tested again each time. The timer sits on the same context; without it, a
  // silent portal would block this for good.
  while (!waiting.answer && !timed_out)
    g_main_context_iteration(context_, TRUE);
  // A timer that fired has already removed itself; destroying it again has no effect, and our
  // reference is still to be dropped.
  g_source_destroy(timer);
  g_source_unref(timer);
  g_dbus_connection_signal_unsubscribe(bus_, subscription);
  dispatch_pending();

  if (!waiting.answer) {
    // Abandoned: the portal's dialog (if any) is told to go away, best effort.
    g_dbus_connection_call(bus_, kPortalBusName, path.c_str(), "org.freedesktop.portal.Request",
                           "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, millis(call_wait),
                           nullptr, nullptr, nullptr);
    return tl::unexpected(PortalFailure{PortalFailure::Kind::NoAnswer, {}});
  }
  return std::move(*waiting.answer);
}

// `parameters` may be null for a method without arguments, and the null reply type accepts
// whatever comes back. The context is not run during the wait, so signals that arrive meanwhile
// stay queued until the next dispatch.
Status PortalBus::call(const char *interface, const char *method, GVariant *parameters,
                       std::chrono::milliseconds wait, const char *path) {
  GError *error = nullptr;
  GVariant *reply =
      g_dbus_connection_call_sync(bus_, kPortalBusName, path, interface, method, parameters,
                                  nullptr, G_DBUS_CALL_FLAGS_NONE, millis(wait), nullptr, &error);
  if (reply == nullptr) return fail("{}", take_gerror(error));
  g_variant_unref(reply);
  return {};
}

} // namespace tessaly::platform::linux_backend
