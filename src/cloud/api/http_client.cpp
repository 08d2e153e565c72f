// libcurl behind the client: the shared lookup and TLS-session cache, the pool of kept easy
// handles, one transfer per request, and the timing of new connections.
#include "src/cloud/api/http_client.h"

#include "src/cloud/perf/perf.h"
#include "src/common/timer.h"
#include "src/common/unicode_text.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <strings.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <mutex>

namespace tessaly::cloud::api {
namespace {

// Cleaning up an easy handle also closes the connections it keeps, so dropping an EasyHandle is
// how the pool closes connections.
struct EasyCleanup {
  void operator()(CURL *handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;

struct SlistFree {
  void operator()(curl_slist *list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistFree>;

// The static local runs the global set-up once, even when several threads build clients at the
// same time. A failure is remembered, so later builds fail too.
bool global_init_ok() {
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ok;
}

// What one transfer saw of its connection, and where its body goes: into `body`, or to the
// sink of a streamed request.
struct TransferState {
  // Set by perform before the transfer, so that on_body can ask for the status while the answer is
  // still arriving.
  CURL *handle = nullptr;
  std::string body;
  // Applies only while `sink` is null; a streamed answer is not measured against it.
  std::size_t most_body = kMostBodyBytes;
  bool opened_socket = false;
  // Null means the answer is gathered in `body`. Otherwise it points at the caller's sink, which
  // outlives the state because stream blocks until the transfer ends.
  const BodySink *sink = nullptr;
  bool started = false;
  std::optional<Error> stopped; // the sink's error, returned as it stands
};

// Called for each chunk and once more by stream after the transfer, so `started` lets on_start run
// a single time. The flag is set before the call, so a failing on_start is not repeated. An unset
// on_start counts as success.
Status start_sink(TransferState &state, long status) {
  if (state.started) return {};
  state.started = true;
  return state.sink->on_start ? state.sink->on_start(status) : Status{};
}

std::size_t on_body(char *data, std::size_t size, std::size_t count, void *user) {
  auto &state = *static_cast<TransferState *>(user);
  const std::size_t length = size * count;
  if (!state.sink) {
    // Comparing with the room left avoids a sum that could overflow, and the subtraction cannot
    // wrap because `body` never grows past the bound. With a bound of 10 and 8 bytes held, a chunk
    // of 2 still fits, while a chunk of 3 stops the transfer.
    if (length > state.most_body - state.body.size()) {
      state.stopped = Error{fmt::format("the answer is longer than {} bytes", state.most_body)};
      return CURL_WRITEFUNC_ERROR;
    }
    state.body.append(data, length);
    return length;
  }
  long status = 0;
  curl_easy_getinfo(state.handle, CURLINFO_RESPONSE_CODE, &status);
  // The status has to reach the sink before its first chunk. When on_start refuses, on_chunk is
  // skipped and the transfer ends with the error on_start gave.
  Status taken = start_sink(state, status);
  if (taken && state.sink->on_chunk) taken = state.sink->on_chunk(std::string_view(data, length));
  if (!taken) {
    // libcurl reports only a general write error for the refusal, so the message is kept here for
    // perform to return.
    state.stopped = taken.error();
    return CURL_WRITEFUNC_ERROR;
  }
  return length;
}

// Installed by perform only when the sink has a `cancelled`, hence no null checks. It runs on the
// thread doing the transfer; a nonzero return makes libcurl end with CURLE_ABORTED_BY_CALLBACK,
// which cause_of maps to Cancelled.
int on_progress(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<TransferState *>(user)->sink->cancelled() ? 1 : 0;
}

// Marks that this transfer opens a new connection rather than reusing a pooled one.
curl_socket_t on_open_socket(void *user, curlsocktype, curl_sockaddr *address) {
  static_cast<TransferState *>(user)->opened_socket = true;
  // SOCK_CLOEXEC keeps the connection from being inherited by programs this process starts. A
  // failed socket() returns -1, which libcurl takes as a bad socket.
  return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

TransportCause cause_of(CURLcode code) {
  switch (code) {
  case CURLE_COULDNT_RESOLVE_HOST:
  case CURLE_COULDNT_RESOLVE_PROXY: return TransportCause::Lookup;
  case CURLE_COULDNT_CONNECT: return TransportCause::Refused;
  case CURLE_OPERATION_TIMEDOUT: return TransportCause::TimedOut;
  case CURLE_SSL_CONNECT_ERROR:
  case CURLE_PEER_FAILED_VERIFICATION:
  case CURLE_SSL_CACERT_BADFILE: return TransportCause::Tls;
  case CURLE_ABORTED_BY_CALLBACK: return TransportCause::Cancelled;
  default: return TransportCause::Other;
  }
}

// TimedOut is left out because a time limit can strike before or after the connection stands;
// perform settles that case with the measured outcome.
bool is_connect_failure(TransportCause cause) {
  return cause == TransportCause::Lookup || cause == TransportCause::Refused ||
         cause == TransportCause::Tls;
}

// A value libcurl cannot give stays 0, which connect_outcome reads as a step that was not reached.
std::int64_t info_us(CURL *handle, CURLINFO what) {
  curl_off_t value = 0;
  curl_easy_getinfo(handle, what, &value);
  return static_cast<std::int64_t>(value);
}

bool is_https(CURL *handle) {
  const char *scheme = nullptr;
  curl_easy_getinfo(handle, CURLINFO_SCHEME, &scheme);
  // Compared without regard to case because libcurl releases differ in the case of the scheme they
  // return.
  return scheme != nullptr && strcasecmp(scheme, "https") == 0;
}

// Whether the new connection of this transfer was made, and how long the attempt took.
struct ConnectOutcome {
  bool made;
  std::int64_t micros;
};

// Both times count from the start of the transfer, so the TLS time already includes the TCP
// connect. Over https, 20,000 µs connected and 55,000 µs for TLS give {true, 55000}. With TLS
// still at 0 the connection counts as not made, and the total time until the failure is given
// instead.
ConnectOutcome connect_outcome(CURL *handle) {
  const std::int64_t connected = info_us(handle, CURLINFO_CONNECT_TIME_T);
  const std::int64_t tls_done = info_us(handle, CURLINFO_APPCONNECT_TIME_T);
  const bool made = connected > 0 && (!is_https(handle) || tls_done > 0);
  if (made) return {true, is_https(handle) ? tls_done : connected};
  return {false, info_us(handle, CURLINFO_TOTAL_TIME_T)};
}

void log_connect(const ConnectOutcome &outcome) {
  cloud::perf::log_perf("net_connect", {{"connect_ms", std::chrono::microseconds(outcome.micros)},
                                        {"ok", std::uint64_t{outcome.made ? 1u : 0u}}});
}

// Header names are case-insensitive in HTTP, so a caller's "content-type" counts as
// "Content-Type".
bool has_header(const std::vector<Header> &headers, std::string_view name) {
  for (const auto &[key, value] : headers) {
    if (text::ascii_iequals(key, name)) return true;
  }
  return false;
}

bool append_header(HeaderList &list, const std::string &line) {
  // On failure the old list is untouched and still owned by `list`. On success the returned head
  // is usually the pointer already held, so ownership must be released before reset, which would
  // otherwise free the list it is about to keep.
  curl_slist *grown = curl_slist_append(list.get(), line.c_str());
  if (!grown) return false;
  (void)list.release();
  list.reset(grown);
  return true;
}

} // namespace

struct HttpClient::Shared {
  struct IdleHandle {
    EasyHandle handle;
    std::chrono::steady_clock::time_point since;
  };

  HttpSettings settings;
  // Null until build creates it, and the destructor allows for that when build gives up early.
  CURLSH *share = nullptr;
  // One mutex per kind of shared data, indexed by libcurl's lock number, so a name lookup in one
  // thread does not wait for TLS session access in another.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;

  // Guards `idle` only. A handle that is checked out belongs to one request and needs no lock.
  std::mutex idle_mutex;
  std::vector<IdleHandle> idle; // most recently used last

  Timer keepalive; // declared last: stopped before the handles go

  explicit Shared(HttpSettings s) : settings(std::move(s)) {}
  ~Shared() {
    keepalive.cancel();
    idle.clear(); // handles first: the share refuses to go while one still uses it
    if (share) curl_share_cleanup(share);
  }

  // Takes the handle used last, whose connection is the likeliest to be open still. The lock is
  // released before a new handle is made; the result is null if libcurl cannot make one, which
  // perform checks.
  EasyHandle check_out() {
    {
      std::lock_guard lock(idle_mutex);
      if (!idle.empty()) {
        EasyHandle handle = std::move(idle.back().handle);
        idle.pop_back();
        return handle;
      }
    }
    return EasyHandle(curl_easy_init());
  }

  void check_in(EasyHandle handle) {
    // The transfer's options pointed at its own buffers: clear them, keeping the handle's
    // connections and share, and set again what the keep-alive round needs.
    curl_easy_reset(handle.get());
    curl_easy_setopt(handle.get(), CURLOPT_UPKEEP_INTERVAL_MS,
                     static_cast<long>(settings.keepalive_ping.count()));
    std::lock_guard lock(idle_mutex);
    // A handle beyond the limit is destroyed on return, along with its connections. With
    // idle_handles at 0 this happens to every handle.
    if (idle.size() < settings.idle_handles)
      idle.push_back({std::move(handle), std::chrono::steady_clock::now()});
  }

  // Closes what has been idle too long and keeps the rest alive (HTTP/2 pings where due).
  void upkeep() {
    const auto now = std::chrono::steady_clock::now();
    // Held through the whole round, because an easy handle may be used by only one thread at a
    // time and a request must not check one out while it is being pinged. Requests wait in
    // check_out meanwhile.
    std::lock_guard lock(idle_mutex);
    // Age counts from check-in. With the default 300 s limit and 30 s rounds, a handle goes at the
    // first round that finds it idle for 300 s or more.
    std::erase_if(
        idle, [&](const IdleHandle &entry) { return now - entry.since >= settings.idle_close; });
    for (auto &entry : idle)
      curl_easy_upkeep(entry.handle.get());
  }
};

namespace {

void lock_share(CURL *, curl_lock_data data, curl_lock_access, void *user) {
  static_cast<HttpClient::Shared *>(user)->share_locks.at(data).lock();
}
void unlock_share(CURL *, curl_lock_data data, void *user) {
  static_cast<HttpClient::Shared *>(user)->share_locks.at(data).unlock();
}

void set_method(CURL *handle, const HttpRequest &request) {
  const auto set_body = [&] {
    // A missing body is sent as an empty one. The size must be set before COPYPOSTFIELDS, which
    // then copies exactly that many bytes; without it libcurl would measure the text and stop at
    // the first zero byte.
    const std::string &body = request.body ? *request.body : std::string();
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(handle, CURLOPT_COPYPOSTFIELDS, body.c_str());
  };
  switch (request.method) {
  case HttpMethod::Get: curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L); break;
  case HttpMethod::Head: curl_easy_setopt(handle, CURLOPT_NOBODY, 1L); break;
  case HttpMethod::Post: set_body(); break;
  case HttpMethod::Put:
    // Setting post fields makes the request a POST, so the method name is replaced afterwards
    // while the body stays.
    set_body();
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "PUT");
    break;
  case HttpMethod::Delete:
    // Only a DELETE with a body takes the post route; without one, just the method name changes
    // and no body is sent.
    if (request.body) set_body();
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "DELETE");
    break;
  }
}

} // namespace

HttpSettings standalone_settings(std::chrono::milliseconds connect_timeout) {
  HttpSettings settings;
  settings.connect_timeout = connect_timeout;
  settings.idle_handles = 0;
  settings.keepalive_ping = std::chrono::milliseconds(0);
  settings.log_connects = false;
  return settings;
}

// Appends without replacing, so setting the same name twice sends both lines.
HttpRequest &HttpRequest::header(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

HttpRequest &HttpRequest::bearer(std::string_view token) {
  return header("Authorization", "Bearer " + std::string(token));
}

HttpRequest &HttpRequest::json_body(std::string json) {
  body = std::move(json);
  return header("Content-Type", "application/json");
}

HttpRequest &HttpRequest::time_limit(std::chrono::milliseconds limit) {
  timeout = limit;
  return *this;
}

Result<HttpClient> HttpClient::build(HttpSettings settings) {
  if (!global_init_ok()) return fail("failed to build HTTP client");
  auto shared = std::make_shared<Shared>(std::move(settings));
  shared->share = curl_share_init();
  if (!shared->share) return fail("failed to build HTTP client");
  // The lock callbacks receive the Shared as a plain pointer. It stays valid because the object
  // lives on the heap under shared_ptr and removes the share in its own destructor.
  curl_share_setopt(shared->share, CURLSHOPT_LOCKFUNC, lock_share);
  curl_share_setopt(shared->share, CURLSHOPT_UNLOCKFUNC, unlock_share);
  curl_share_setopt(shared->share, CURLSHOPT_USERDATA, shared.get());
  curl_share_setopt(shared->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(shared->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  // The timer gets a plain pointer because a shared_ptr held by its callback would keep Shared,
  // and with it the timer, alive forever. The destructor cancels the timer before it clears the
  // handles.
  Shared *raw = shared.get();
  if (shared->settings.keepalive_ping.count() > 0)
    shared->keepalive =
        Timer::every("http keep-alive", shared->settings.keepalive_ping, [raw] { raw->upkeep(); });
  return HttpClient(std::move(shared));
}

namespace {

// One transfer on a pooled handle; the status of the answer. The body goes where `state` says.
Result<long, TransportError> perform(HttpClient::Shared &shared, const HttpRequest &request,
                                     TransferState &state) {
  const HttpSettings &settings = shared.settings;
  EasyHandle handle = shared.check_out();
  if (!handle) return tl::unexpected(TransportError{TransportErrorKind::Other, "out of memory"});
  CURL *h = handle.get();
  curl_easy_reset(h); // keeps the handle's live connections

  // A line break inside a header would let a value (a token from another service) add
  // headers of its own.
  for (const auto &[name, value] : request.headers) {
    if ((name + value).find_first_of("\r\n") != std::string::npos)
      return tl::unexpected(TransportError{TransportErrorKind::Other, "header holds a line break"});
  }
  // libcurl does not copy this list, so it must live until the transfer is over. Default headers
  // go first, then the request's own; a name in both is sent twice.
  HeaderList headers;
  bool headers_ok = true;
  for (const auto &[name, value] : settings.default_headers)
    headers_ok &= append_header(headers, name + ": " + value);
  for (const auto &[name, value] : request.headers)
    headers_ok &= append_header(headers, name + ": " + value);
  // libcurl's own additions that no caller asked for: "Expect: 100-continue" on larger bodies
  // and a form content type on posts.
  headers_ok &= append_header(headers, "Expect:");
  // A name with nothing after the colon tells libcurl to leave that header out, so this is added
  // only when the request brings no content type.
  if (!has_header(request.headers, "Content-Type"))
    headers_ok &= append_header(headers, "Content-Type:");
  if (!headers_ok)
    return tl::unexpected(TransportError{TransportErrorKind::Other, "out of memory"});

  state.handle = h;
  // Zeroed so that an empty first character later means libcurl wrote no detail.
  std::array<char, CURL_ERROR_SIZE> error{};
  curl_easy_setopt(h, CURLOPT_SHARE, shared.share);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps libcurl from using signals for its time-outs, which is not workable in a program with
  // several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error.data());
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  // 2 demands that the certificate also names the host being reached, beyond the chain check of
  // VERIFYPEER.
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(settings.connect_timeout.count()));
  // 0 is libcurl's value for no limit.
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS,
                   static_cast<long>(request.timeout ? request.timeout->count() : 0));
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, static_cast<long>(settings.tcp_keepalive.count()));
  curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, static_cast<long>(settings.tcp_keepalive.count()));
  // Makes libcurl refuse to reuse a connection idle for longer than this, which covers a handle
  // checked out between two keep-alive rounds.
  curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, static_cast<long>(settings.idle_close.count()));
  curl_easy_setopt(h, CURLOPT_UPKEEP_INTERVAL_MS,
                   static_cast<long>(settings.keepalive_ping.count()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &state);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &state);
  // Without this a 3xx answer is returned to the caller like any other status.
  if (request.follow_redirects) {
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  }
  if (request.stall_limit) {
    // Fewer than 1 byte per second over the whole stall time ends the transfer with a time-out,
    // reported as TimedOut.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stall_limit->count()));
  }
  if (state.sink && state.sink->cancelled) {
    // libcurl calls the progress function only while NOPROGRESS is off.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &state);
  }
  set_method(h, request);

  const CURLcode code = curl_easy_perform(h);
  // A failed lookup ends before any socket is opened, so its codes are added to count it as an
  // attempt. A request on a kept connection matches neither and leaves `outcome` empty.
  const bool attempted = state.opened_socket || code == CURLE_COULDNT_RESOLVE_HOST ||
                         code == CURLE_COULDNT_RESOLVE_PROXY;
  std::optional<ConnectOutcome> outcome;
  if (attempted) {
    outcome = connect_outcome(h);
    if (settings.log_connects) log_connect(*outcome);
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // The outcome and status are read before this, since check_in resets the handle and another
  // thread may take it at once. It also precedes the error returns, so a handle goes back to the
  // pool after failed transfers too.
  shared.check_in(std::move(handle));

  // Comes before the look at `code`, which would show only a write error in place of the message
  // from the sink or the size bound.
  if (state.stopped)
    return tl::unexpected(TransportError{TransportErrorKind::Other, state.stopped->message,
                                         TransportCause::Stopped, curl_easy_strerror(code)});
  if (code != CURLE_OK) {
    const TransportCause cause = cause_of(code);
    // The outcome settles time-outs: one that strikes while a new socket is still connecting is a
    // Connect error, while one on an established or reused connection is Other.
    const bool no_connection = is_connect_failure(cause) || (outcome && !outcome->made);
    std::string text = error[0] != '\0' ? std::string(error.data()) : curl_easy_strerror(code);
    return tl::unexpected(
        TransportError{no_connection ? TransportErrorKind::Connect : TransportErrorKind::Other,
                       std::move(text), cause, curl_easy_strerror(code)});
  }
  // Any completed exchange succeeds here, a 404 or 500 included; judging the status is left to the
  // caller.
  return status;
}

} // namespace

Result<HttpResponse, TransportError> HttpClient::send(const HttpRequest &request) const {
  TransferState state;
  state.most_body = request.most_body_bytes;
  auto status = perform(*shared_, request, state);
  // Whatever part of the body had arrived is dropped with `state`.
  if (!status) return tl::unexpected(std::move(status.error()));
  return HttpResponse{*status, std::move(state.body)};
}

Result<long, TransportError> HttpClient::stream(const HttpRequest &request,
                                                const BodySink &sink) const {
  TransferState state;
  state.sink = &sink;
  auto status = perform(*shared_, request, state);
  // After a failed transfer the sink is not started here, so on_start may never have been called.
  if (!status) return status;
  // An answer without a body still starts (an empty file is a file).
  if (auto started = start_sink(state, *status); !started)
    return tl::unexpected(TransportError{
        TransportErrorKind::Other, started.error().message, TransportCause::Stopped, {}});
  return status;
}

namespace {
// The table is local because HTTP/2 answers carry no reason phrase. An empty result marks a status
// it does not hold.
std::string_view reason_phrase(long status) {
  switch (status) {
  case 100: return "Continue";
  case 200: return "OK";
  case 201: return "Created";
  case 202: return "Accepted";
  case 204: return "No Content";
  case 301: return "Moved Permanently";
  case 302: return "Found";
  case 304: return "Not Modified";
  case 400: return "Bad Request";
  case 401: return "Unauthorized";
  case 402: return "Payment Required";
  case 403: return "Forbidden";
  case 404: return "Not Found";
  case 405: return "Method Not Allowed";
  case 408: return "Request Timeout";
  case 409: return "Conflict";
  case 410: return "Gone";
  case 413: return "Payload Too Large";
  case 415: return "Unsupported Media Type";
  case 422: return "Unprocessable Entity";
  case 429: return "Too Many Requests";
  case 500: return "Internal Server Error";
  case 501: return "Not Implemented";
  case 502: return "Bad Gateway";
  case 503: return "Service Unavailable";
  case 504: return "Gateway Timeout";
  default: return {};
  }
}
} // namespace

// 404 becomes "404 Not Found", and 599 becomes "599 <unknown status code>".
std::string status_text(long status) {
  const auto phrase = reason_phrase(status);
  return fmt::format("{} {}", status, phrase.empty() ? "<unknown status code>" : phrase);
}

} // namespace tessaly::cloud::api
