// The one HTTP client of the cloud services, on libcurl: HTTP/1.1, and HTTP/2 over TLS chosen
// by ALPN; TLS verified against the system's certificate store. Copies share one pool.
//
// Connection reuse: libcurl keeps live connections inside each easy handle, and sharing one
// connection cache between threads is not supported by libcurl. So the pool holds whole easy
// handles: a request checks one out (or makes one), runs on it and puts it back, most recent
// first, so a following request finds the connection still open. At most four idle handles are
// kept, which bounds the idle connections per host to four; name lookups and TLS sessions are
// shared by every handle. Idle handles get a keep-alive round every 30 s (HTTP/2 pings) and
// connections idle for 300 s are closed.
//
// Each new connection attempt writes "perf: net_connect connect_ms=.. ok=0|1"; a request served
// on a pooled connection writes nothing. Nothing else is logged: no header, token or body.
#pragma once

#include "src/common/result.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaly::api {

using Header = std::pair<std::string, std::string>;

struct HttpSettings {
  std::vector<Header> default_headers; // sent on every request
  std::chrono::milliseconds connect_timeout{10'000};
  std::size_t idle_handles = 4;
  std::chrono::seconds idle_close{300};
  std::chrono::seconds tcp_keepalive{30};
  std::chrono::milliseconds keepalive_ping{30'000};
};

enum class HttpMethod { Get, Post, Put, Delete, Head };

struct HttpRequest {
  HttpMethod method = HttpMethod::Get;
  std::string url;
  std::vector<Header> headers;
  std::optional<std::string> body;
  std::optional<std::chrono::milliseconds> timeout; // the whole request; none = no limit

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

struct TransportError {
  TransportErrorKind kind = TransportErrorKind::Other;
  std::string text;
};

class HttpClient {
public:
  // Fails only when libcurl cannot be set up.
  static Result<HttpClient> build(HttpSettings settings);

  // Blocks the calling thread until the answer or the failure; run it on a worker.
  Result<HttpResponse, TransportError> send(const HttpRequest &request) const;

  struct Shared;

private:
  explicit HttpClient(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<Shared> shared_;
};

// "{status} {reason phrase}" as the failure texts show it, "<unknown status code>" for a status
// without a phrase.
std::string status_text(long status);

} // namespace tessaly::api
