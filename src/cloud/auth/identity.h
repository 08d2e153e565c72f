// The one place that talks to the user pool's JSON API: one POST per call with the action in
// "X-Amz-Target", the reply's JSON or an `IdentityError`. Also the HTTP client every identity
// request goes through (each with a total time-out, so a silent service never hangs a sign-in)
// and the reading of one query value of a callback address.
//
// Calls block their thread; callers run them as runtime tasks and hold no lock across them
// except the session's refresh lock.
#pragma once

#include "src/cloud/api/http_client.h"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaly::cloud::auth {

using cloud::api::status_text;

inline constexpr std::chrono::seconds kIdentityTimeout{15};

struct IdentityError {
  std::string type;    // "__type" after its last "#"; empty when absent or no answer came
  std::string message; // "message" when a string
  std::optional<std::uint16_t> status; // absent when no answer came
};

// A fresh client (no connection is kept between identity requests). Fails only when libcurl
// cannot be set up.
Result<cloud::api::HttpClient> identity_http_client();
// Sends one request through a fresh client; a client that cannot be built is no answer.
Result<cloud::api::HttpResponse, cloud::api::TransportError>
send_identity(const cloud::api::HttpRequest &request);

// A request to the identity service with the total time-out already set.
cloud::api::HttpRequest identity_request(std::string url,
                                         std::chrono::milliseconds timeout = kIdentityTimeout);

// The body keeps its members in insertion order, as the actions' callers build them.
tl::expected<nlohmann::json, IdentityError> call_identity_service(std::string_view endpoint,
                                                                  std::string_view action,
                                                                  nlohmann::ordered_json body);

// The decoded value of the first query pair whose decoded key equals `key` exactly.
std::optional<std::string> query_param(std::string_view url, std::string_view key);

// An application/x-www-form-urlencoded body from pairs in order.
std::string form_body(const std::vector<std::pair<std::string, std::string>> &pairs);

} // namespace tessaly::cloud::auth
