// The cloud client: addresses fixed at build time, the Cloud switch, request building, the
// warm-up, the error kinds and the command interface's plain request.
#include "src/cloud/api/api.h"

#include "src/common/app_identity.h"
#include "src/common/debug_text.h"
#include "src/common/log.h"
#include "src/common/percent_encoding.h"
#include "src/common/strict_json.h"

#include <fmt/format.h>

#include <utility>

#ifndef TESSALY_API_BASE_URL
// Used only when the build defines no address of its own. Paths are appended directly, so a
// replacement must not end in a slash.
#define TESSALY_API_BASE_URL "https://api.tessaly.app"
#endif
#ifndef TESSALY_SCREEN_STREAM_URL
#define TESSALY_SCREEN_STREAM_URL ""
#endif

namespace tessaly::cloud::api {
namespace {

constexpr Logger logger{"brevant_desktop::api"};

nlohmann::json code_body(std::string_view code) {
  return {{"code", code}};
}

} // namespace

HttpSettings api_http_settings() {
  HttpSettings settings;
  settings.default_headers = {
      {std::string(kClientHeader), fmt::format("desktop/{}", kProductVersion)}};
  return settings;
}

std::string built_api_base_url() {
  return TESSALY_API_BASE_URL;
}
std::string built_screen_stream_url() {
  return TESSALY_SCREEN_STREAM_URL;
}

Result<Api> new_api() {
  return new_api_at(built_api_base_url(), built_screen_stream_url());
}

// Copies of the returned Api share one switch through the shared pointer, so turning it on or off
// reaches all of them. It starts off and without a token hook; until one is set, send_api_request
// answers "signedOut".
Result<Api> new_api_at(std::string base_address, std::string screen_stream_address,
                       HttpSettings settings) {
  auto client = HttpClient::build(std::move(settings));
  if (!client) return fail("failed to build HTTP client");
  return Api{.base_address = std::move(base_address),
             .screen_stream_address = std::move(screen_stream_address),
             .client = std::move(*client),
             .cloud_enabled = std::make_shared<std::atomic<bool>>(false),
             .access_token = {}};
}

bool cloud_enabled(const Api &api) {
  return api.cloud_enabled->load();
}

// The exchange reads and writes in one step, so of two threads setting the same new value only one
// sees a change.
bool set_cloud_enabled(const Api &api, bool enabled) {
  return api.cloud_enabled->exchange(enabled);
}

bool cloud_switch_from_settings(const std::optional<nlohmann::json> &settings) {
  if (!settings) {
    logger.warn("cloud: settings.json unreadable, Cloud starts disabled");
    return false;
  }
  // Readable settings that are not an object hold no choice, so they give the default, on; only
  // unreadable ones give off.
  if (!settings->is_object()) return true;
  // The order gives the newer key precedence. A value of the wrong type falls through to the next
  // key: {"cloudEnabled":"no","cloudCleanup":false} gives false.
  for (const char *key : {"cloudEnabled", "cloudCleanup"}) {
    const auto member = settings->find(key);
    if (member != settings->end() && member->is_boolean()) return member->get<bool>();
  }
  return true;
}

// An empty result stands for both a switched-off Cloud and a refused path, so callers cannot tell
// the two apart.
std::optional<HttpRequest> api_post(const Api &api, std::string_view path) {
  if (!cloud_enabled(api)) return std::nullopt;
  HttpRequest request;
  request.method = HttpMethod::Post;
  if (!path.empty() && path.front() == '/') {
    request.url = api.base_address + std::string(path);
  } else if (!api.screen_stream_address.empty() && path == api.screen_stream_address) {
    request.url = api.screen_stream_address;
  } else {
    return std::nullopt;
  }
  return request;
}

void warm_up_api(const Api &api) {
  if (!cloud_enabled(api)) return;
  HttpRequest request;
  request.method = HttpMethod::Head;
  request.url = api.base_address;
  (void)api.client.send(request.time_limit(kWarmUpTimeout));
}

std::string debug_string(const CloudError &error) {
  switch (error.kind) {
  case CloudErrorKind::Offline: return "Offline";
  case CloudErrorKind::CloudOff: return "CloudOff";
  case CloudErrorKind::Other: break;
  }
  return fmt::format("Other(\"{}\")", debug_escape(error.text));
}

// A decoding failure names only the path and drops the parser's message, while other failures keep
// the transport's text.
CloudError cloud_error_from_transport(std::string_view path, const TransportError &error) {
  switch (error.kind) {
  case TransportErrorKind::Connect: return CloudError::offline();
  case TransportErrorKind::Decode: return CloudError::other(fmt::format("bad reply from {}", path));
  case TransportErrorKind::Other: break;
  }
  return CloudError::other(error.text);
}

// Reporting bad JSON as a Decode transport error lets cloud_error_from_transport turn it into "bad
// reply from" with the path.
Result<nlohmann::json, TransportError> decode_json_body(const HttpResponse &response) {
  auto json = parse_json_strict(response.body);
  if (!json)
    return tl::unexpected(TransportError{TransportErrorKind::Decode, json.error().message});
  return std::move(*json);
}

Result<HttpResponse, CloudError> post_with_note_id(const Api &api, std::string_view token,
                                                   std::string_view path, std::int64_t note_id,
                                                   const nlohmann::json &body) {
  return post_text_with_note_id(api, token, path, note_id, body.dump());
}

// The HTTP status is not examined here: a response that arrives is returned as a success, so the
// caller must check its status.
Result<HttpResponse, CloudError> post_text_with_note_id(const Api &api, std::string_view token,
                                                        std::string_view path, std::int64_t note_id,
                                                        std::string body) {
  auto request = api_post(api, path);
  if (!request) return tl::unexpected(CloudError::cloud_off());
  request->bearer(token)
      .header(std::string(kNoteIdHeader), std::to_string(note_id))
      .time_limit(kNoteScopedTimeout)
      .json_body(std::move(body));
  auto response = api.client.send(*request);
  if (!response) return tl::unexpected(cloud_error_from_transport(path, response.error()));
  return std::move(*response);
}

Result<ApiReply, ApiFailure> send_api_request(const Api &api, const ApiRequest &request) {
  // Starts out as a failure whose default reason is SignedOut, so an unset hook ends the same way
  // as a missing session.
  Result<std::string, TokenUnavailable> token = tl::unexpected(TokenUnavailable{});
  if (api.access_token) token = api.access_token();
  if (!token) {
    // Both cases carry status 0, and the body tells them apart: api_error_kind passes the
    // "signedOut" body through, but turns the absent body into "network".
    if (token.error().why == TokenUnavailable::Why::SignedOut)
      return tl::unexpected(ApiFailure{0, code_body("signedOut")});
    return tl::unexpected(ApiFailure{0, std::nullopt});
  }
  HttpRequest http;
  http.method = request.method;
  http.url = api.base_address + request.path;
  http.bearer(*token).time_limit(kApiRequestTimeout);
  if (request.body) http.json_body(request.body->dump());
  auto response = api.client.send(http);
  if (!response) return tl::unexpected(ApiFailure{0, std::nullopt});
  // Text that does not parse becomes null instead of an error, so a 204 with an empty body still
  // counts as a success and a 500 with an HTML page still reports its status.
  nlohmann::json body = parse_json(response->body).value_or(nullptr);
  if (response->status >= 200 && response->status < 300)
    return ApiReply{response->status, std::move(body)};
  return tl::unexpected(ApiFailure{response->status, std::move(body)});
}

nlohmann::json api_error_kind(long status, const std::optional<nlohmann::json> &body) {
  // The service's own code is tried before the status: a 403 with {"code":"limit"} returns that
  // whole object, other members included, while a 403 with a null body gives "signedOut" and a 404
  // without a code gives "server".
  if (body && body->is_object()) {
    const auto code = body->find("code");
    if (code != body->end() && code->is_string()) return *body;
  }
  if (status == 0) return code_body("network");
  if (status == 401 || status == 403) return code_body("signedOut");
  return code_body("server");
}

} // namespace tessaly::cloud::api
