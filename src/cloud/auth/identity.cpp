// Identity requests: see identity.h.
#include "src/cloud/auth/identity.h"

#include "src/common/log.h"
#include "src/common/percent_encoding.h"
#include "src/common/strict_json.h"
#include "src/common/unicode_text.h"

namespace tessaly::cloud::auth {
namespace {

// Sends requests to the identity service and turns what comes back into JSON or an
// `IdentityError`, and reads and writes form-encoded text. `call_identity_service` prepares its
// POST with `identity_request` and passes it to `send_identity`, which builds a client for that
// one request. Nothing mutable is shared between calls, so no order of calls is needed.
const Logger kLog{"brevant_desktop::auth"};

// "a.b#NotFound" gives "NotFound"; a type without "#" comes back whole.
std::string after_last_hash(std::string_view type) {
  const auto hash = type.rfind('#');
  return std::string(hash == std::string_view::npos ? type : type.substr(hash + 1));
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "+" is a space and "%XX" a byte; a "%" without two hex digits stays as it is.
std::string form_decode(std::string_view text) {
  // Bytes are collected first and checked as UTF-8 only at the end, because one character may span
  // several escapes, as in "%C3%A9".
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      bytes += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      // "%2F" gives 2 * 16 + 15 = 47, which is "/".
      bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      // Skips the two digits; the loop's own step passes the "%".
      i += 2;
    } else {
      bytes += c;
    }
  }
  // Invalid UTF-8 becomes the replacement character, as the URL standard decodes.
  return text::to_valid_utf8(bytes);
}

} // namespace

Result<cloud::api::HttpClient> identity_http_client() {
  cloud::api::HttpSettings settings;
  settings.connect_timeout = kIdentityTimeout;
  settings.idle_handles = 0; // no connection is reused from one identity request to the next
  return cloud::api::HttpClient::build(std::move(settings));
}

Result<cloud::api::HttpResponse, cloud::api::TransportError>
send_identity(const cloud::api::HttpRequest &request) {
  const auto client = identity_http_client();
  if (!client) return tl::unexpected(cloud::api::TransportError{.text = client.error().message});
  return client->send(request);
}

cloud::api::HttpRequest identity_request(std::string url, std::chrono::milliseconds timeout) {
  cloud::api::HttpRequest request;
  request.method = cloud::api::HttpMethod::Post;
  request.url = std::move(url);
  request.timeout = timeout;
  return request;
}

tl::expected<nlohmann::json, IdentityError> call_identity_service(std::string_view endpoint,
                                                                  std::string_view action,
                                                                  nlohmann::ordered_json body) {
  // No time-out is given, so the default `kIdentityTimeout` applies.
  auto request = identity_request(std::string(endpoint));
  request.header("Content-Type", "application/x-amz-json-1.1");
  request.header("X-Amz-Target", fmt::format("AWSCognitoIdentityProviderService.{}", action));
  // `dump` throws on invalid UTF-8 with its default handler, so strings in the body must already
  // be valid.
  request.body = body.dump();
  const auto response = send_identity(request);
  if (!response) {
    kLog.warn("sign-in: {} got no answer: {}", action, response.error().text);
    // The status stays absent here, which is how a caller tells silence from a refusal.
    return tl::unexpected(IdentityError{});
  }
  // Read under the nesting limit: callers copy parts of the reply (a "Session" goes back
  // unchanged) and print it, each once per level. A reply that is not JSON, or too deep, is null.
  auto reply = parse_json(response->body).value_or(nullptr);
  // A 2xx reply whose body could not be parsed still counts as success and returns null, so
  // callers must check the type before reading members.
  if (response->status >= 200 && response->status <= 299) return reply;

  // A reply that is no object, or a member that is missing or not a string, reads as empty, so an
  // error page in another format still yields an error with its status.
  const auto string_member = [&](const char *name) -> std::string {
    if (!reply.is_object()) return {};
    const auto found = reply.find(name);
    return found != reply.end() && found->is_string() ? found->get<std::string>() : std::string();
  };
  IdentityError error{.type = after_last_hash(string_member("__type")),
                      .message = string_member("message"),
                      .status = static_cast<std::uint16_t>(response->status)};
  // Only the status and type are logged; the service's message goes to the caller.
  kLog.warn("sign-in: {} got {} {}", action, status_text(response->status), error.type);
  return tl::unexpected(std::move(error));
}

std::optional<std::string> query_param(std::string_view url, std::string_view key) {
  const auto question = url.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  auto query = url.substr(question + 1);
  // The fragment is no part of the query: in "?code=1#x" the value of "code" is "1".
  if (const auto hash = query.find('#'); hash != std::string_view::npos)
    query = query.substr(0, hash);
  while (!query.empty()) {
    const auto amp = query.find('&');
    const auto piece = query.substr(0, amp);
    // Without another "&" the rest becomes empty, which ends the loop after this piece.
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty()) continue;
    const auto eq = piece.find('=');
    const auto name = form_decode(piece.substr(0, eq));
    if (name != key) continue;
    // A key without "=" is present with an empty value, unlike an absent key, which gives
    // `nullopt`.
    return eq == std::string_view::npos ? std::string() : form_decode(piece.substr(eq + 1));
  }
  return std::nullopt;
}

std::string form_body(const std::vector<std::pair<std::string, std::string>> &pairs) {
  std::string body;
  for (const auto &[name, value] : pairs) {
    // Each pair adds at least "=", so an empty body reliably means that this is the first pair.
    if (!body.empty()) body += '&';
    body += percent_encode(name) + "=" + percent_encode(value);
  }
  return body;
}

} // namespace tessaly::cloud::auth
