// The program's one HTTP client, on libcurl: HTTP/1.1, and HTTP/2 over TLS chosen by ALPN; TLS
// verified against the system's certificate store. Copies share one pool. An answer is read
// whole into memory, up to a bound (`send`), or handed to a sink chunk by chunk as it arrives
// (`stream`), which the caller can also cancel from another thread.
//
// Connection reuse: libcurl keeps live connections inside each easy handle, and sharing one
// connection cache between threads is not supported by libcurl. So the pool holds whole easy
// handles: a request checks one out (or makes one), runs on it and puts it back, most recent
// first, so a following request finds the connection still open. At most four idle handles are
// kept, which bounds the idle connections per host to four; name lookups and TLS sessions are
// shared by every handle. Idle handles get a keep-alive round every 30 s (HTTP/2 pings) and
// connections idle for 300 s are closed.
//
// Each new connection attempt writes "perf: net_connect connect_ms=.. ok=0|1" (unless the
// settings turn it off); a request served on a pooled connection writes nothing. Nothing else is
// logged: no header, token or body.
#pragma once

#include "src/common/result.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaly::cloud::api {

using Header = std::pair<std::string, std::string>;

struct HttpSettings {
  std::vector<Header> default_headers; // sent on every request
  std::chrono::milliseconds connect_timeout{10'000};
  std::size_t idle_handles = 4; // 0: every request on a connection of its own
  std::chrono::seconds idle_close{300};
  std::chrono::seconds tcp_keepalive{30};
  std::chrono::milliseconds keepalive_ping{30'000}; // 0: no keep-alive round
  bool log_connects = true;                         // the "net_connect" perf lines
};

// For a few requests of a service of their own (the download host, the share revoke): no
// default headers, a connection per request, no keep-alive round and no perf lines.
HttpSettings standalone_settings(std::chrono::milliseconds connect_timeout);

enum class HttpMethod { Get, Post, Put, Delete, Head };

// What `send` keeps of an answer at most, unless the request says otherwise: far above any
// answer of the services, and far below what would take the memory of the machine.
inline constexpr std::size_t kMostBodyBytes = std::size_t{64} << 20;

struct HttpRequest {
  HttpMethod method = HttpMethod::Get;
  std::string url;
  std::vector<Header> headers;
  std::optional<std::string> body;
  std::optional<std::chrono::milliseconds> timeout; // the whole request; none = no limit
  // Fails the request when no byte arrives for this long; for long downloads without a limit.
  std::optional<std::chrono::seconds> stall_limit;
  bool follow_redirects = false; // up to ten, over HTTP and HTTPS only
  // A longer answer to `send` fails (Stopped, "the answer is longer than {} bytes") as soon as
  // it passes this; `stream` leaves the bound to its sink.
  std::size_t most_body_bytes = kMostBodyBytes;

  HttpRequest &header(std::string name, std::string value);
  HttpRequest &bearer(std::string_view token);
  HttpRequest &json_body(std::string json);
  HttpRequest &time_limit(std::chrono::milliseconds limit);
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

// Connect: the connection could not be made (refused, no route, name lookup, TLS handshake,
// connect time-out). Decode: an answer came but its body could not be read as expected.
enum class TransportErrorKind { Connect, Decode, Other };

// What stopped a transfer, finer than the kind: Lookup (name or proxy lookup), Refused (no
// connection), TimedOut (a time limit, the stall limit included), Tls (handshake or certificate),
// Cancelled (the sink's `cancelled`), Stopped (the sink returned an error: `text` is its
// message as it stands).
enum class TransportCause { Lookup, Refused, TimedOut, Tls, Cancelled, Stopped, Other };

struct TransportError {
  TransportErrorKind kind = TransportErrorKind::Other;
  std::string text;
  TransportCause cause = TransportCause::Other;
  std::string reason{}; // libcurl's fixed text for the failure, naming no address
};

// Where `stream` hands the answer. `on_start` receives the status before the first chunk (also
// for an empty body); each chunk then goes to `on_chunk`. An error from either stops the
// transfer. `cancelled`, when set, is asked while the transfer runs; true stops it.
struct BodySink {
  std::function<Status(long status)> on_start;
  std::function<Status(std::string_view chunk)> on_chunk;
  std::function<bool()> cancelled;
};

class HttpClient {
public:
  // Fails only when libcurl cannot be set up.
  static Result<HttpClient> build(HttpSettings settings);

  // Blocks the calling thread until the answer or the failure; run it on a worker.
  Result<HttpResponse, TransportError> send(const HttpRequest &request) const;

  // The same request with its answer handed to `sink`; the status once it is done.
  Result<long, TransportError> stream(const HttpRequest &request, const BodySink &sink) const;

  struct Shared;

private:
  explicit HttpClient(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<Shared> shared_;
};

// "{status} {reason phrase}" as the failure texts show it, "<unknown status code>" for a status
// without a phrase.
std::string status_text(long status);

} // namespace tessaly::cloud::api
