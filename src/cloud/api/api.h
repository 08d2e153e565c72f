// `Api`: the one client of the cloud API. It holds the base address and the screen-stream
// address (both fixed when the program is built), the shared HTTP client that sends
// "x-brevant-client: desktop/<version>" on every request, the Cloud switch (a shared atomic
// flag, off until the setup routine reads the settings), and the hook through which requests
// get a fresh access token from the sign-in state. Requests that depend on the Cloud switch are
// built with `api_post`; failures are reported as the `CloudError` kinds.
//
// Every call here blocks its thread while a request runs: callers run them as tasks on the
// runtime pool. Nothing is logged but the connection timings; tokens and bodies never are.
#pragma once

#include "src/cloud/api/http_client.h"
#include "src/common/result.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly::cloud::api {

inline constexpr std::string_view kClientHeader = "x-brevant-client";
inline constexpr std::string_view kNoteIdHeader = "X-Note-Id";

inline constexpr std::chrono::seconds kWarmUpTimeout{10};
inline constexpr std::chrono::seconds kNoteScopedTimeout{30};
inline constexpr std::chrono::seconds kApiRequestTimeout{15};

// Why no access token could be had (no session at all, or a session whose token could not be
// refreshed now), with the sign-in state's own text for the user: "Not authenticated",
// "Session expired, please sign in again", "Refresh failed" and the like.
struct TokenUnavailable {
  enum class Why { SignedOut, NotNow };
  Why why = Why::SignedOut;
  std::string text = "Not authenticated";
};

// The sign-in state's access-token service: a fresh ID token (refreshed first when due).
using AccessTokenSource = std::function<Result<std::string, TokenUnavailable>()>;

struct Api {
  std::string base_address;          // no trailing slash; paths are appended as they are
  std::string screen_stream_address; // complete address; empty disables that route
  HttpClient client;
  std::shared_ptr<std::atomic<bool>> cloud_enabled;
  AccessTokenSource access_token; // set by the setup routine; empty = signed out
};

// The client settings: the one default header, a 10 s connect time-out, up to 4 idle
// connections per host closed after 300 s, TCP keep-alive and HTTP/2 pings every 30 s.
HttpSettings api_http_settings();

// The addresses the build fixed (cache variables TESSALY_API_BASE_URL and
// TESSALY_SCREEN_STREAM_URL); there is no run-time override.
std::string built_api_base_url();
std::string built_screen_stream_url();

// Builds the client for the built-in addresses; fails with "failed to build HTTP client".
Result<Api> new_api();
// The same for given addresses (the tests' loopback server).
Result<Api> new_api_at(std::string base_address, std::string screen_stream_address,
                       HttpSettings settings = api_http_settings());

bool cloud_enabled(const Api &api);
// Sets the switch and answers its previous value, so a writer can tell whether it changed.
bool set_cloud_enabled(const Api &api, bool enabled);

// The switch's value at start from the settings file: "cloudEnabled", else the legacy
// "cloudCleanup", else on; a member that is not a boolean counts as absent. With no readable
// settings (nullopt) it stays off and the warning "cloud: settings.json unreadable, Cloud starts
// disabled" is logged.
bool cloud_switch_from_settings(const std::optional<nlohmann::json> &settings);

// A POST to the base address followed by `path` (which must start with "/"), or to the
// screen-stream address when `path` is exactly that; none while the Cloud switch is off or for
// any other path. Callers add the token, their headers, time-out and body.
std::optional<HttpRequest> api_post(const Api &api, std::string_view path);

// Opens a connection ahead of the first real request: a HEAD to the base address with a 10 s
// time-out whose outcome is dropped. Sends nothing while the Cloud switch is off.
void warm_up_api(const Api &api);

enum class CloudErrorKind { Offline, CloudOff, Other };

struct CloudError {
  CloudErrorKind kind = CloudErrorKind::Other;
  std::string text; // only for Other

  static CloudError offline() { return {CloudErrorKind::Offline, {}}; }
  static CloudError cloud_off() { return {CloudErrorKind::CloudOff, {}}; }
  static CloudError other(std::string text) { return {CloudErrorKind::Other, std::move(text)}; }
  bool operator==(const CloudError &) const = default;
};

// The form used in log lines: Offline, CloudOff, Other("escaped text").
std::string debug_string(const CloudError &error);

CloudError cloud_error_from_transport(std::string_view path, const TransportError &error);

// The answer's body as JSON; a body that is not JSON is a decoding failure of the transfer.
Result<nlohmann::json, TransportError> decode_json_body(const HttpResponse &response);

// A note-scoped POST: bearer token, "X-Note-Id" with the id in decimal ("0" when the request
// concerns no one note), a 30 s time-out and the JSON body. CloudOff when the switch is off or
// the path is refused; transfer failures as cloud_error_from_transport gives them.
Result<HttpResponse, CloudError> post_with_note_id(const Api &api, std::string_view token,
                                                   std::string_view path, std::int64_t note_id,
                                                   const nlohmann::json &body);
// The same with a body already written as compact JSON text.
Result<HttpResponse, CloudError> post_text_with_note_id(const Api &api, std::string_view token,
                                                        std::string_view path, std::int64_t note_id,
                                                        std::string body);

// One request of the command interface, sent whatever the Cloud switch says, never retried.
struct ApiRequest {
  HttpMethod method = HttpMethod::Get;
  std::string path;
  // Ordered, for a service that reads its members in a fixed order; a plain JSON value converts.
  std::optional<nlohmann::ordered_json> body;
};

struct ApiReply {
  long status = 0;
  nlohmann::json body; // null when the answer's body was empty or not JSON
};

struct ApiFailure {
  long status = 0; // 0 when no answer came
  std::optional<nlohmann::json> body;
};

// Takes the bearer token from `api.access_token`, sends with a 15 s time-out and reads the
// body as JSON. No token: status 0 with {"code":"signedOut"} when signed out, else no body.
Result<ApiReply, ApiFailure> send_api_request(const Api &api, const ApiRequest &request);

// The error value of a failed request: the body itself when it is an object whose "code" is a
// string, else {"code":"network"} for status 0, "signedOut" for 401 and 403, "server" otherwise.
nlohmann::json api_error_kind(long status, const std::optional<nlohmann::json> &body);

} // namespace tessaly::cloud::api
