// The identity double: see identity_double.h.
#include "tests/support/identity_double.h"

namespace tessaly::testing {
namespace {

// The header value is this prefix and then the action, so
// "AWSCognitoIdentityProviderService.SignUp" stands for "SignUp".
constexpr std::string_view kTargetPrefix = "AWSCognitoIdentityProviderService.";

// The handler and bodies() both name a request through this, so a script and its read-back agree
// on the key. A value without the prefix comes back whole, and a missing header gives an empty
// action.
std::string action_of(const RecordedRequest &request) {
  auto target = request.header("X-Amz-Target");
  if (target.rfind(kTargetPrefix, 0) == 0) target.erase(0, kTargetPrefix.size());
  return target;
}

// Unpadded, as tokens need it. `bits` counts the bits not yet written, at most 5 between bytes;
// older bits shift out of the unsigned buffer or are masked off.
std::string base64url(std::string_view bytes) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (const unsigned char byte : bytes) {
    buffer = (buffer << 8) | byte;
    bits += 8;
    while (bits >= 6)
      out += kAlphabet[(buffer >> (bits -= 6)) & 0x3F];
  }
  // The leftover bits are filled with zeros on the right: the byte "M" (01001101) gives 010011,
  // "T", then 01 becomes 010000, "Q", so "TQ".
  if (bits > 0) out += kAlphabet[(buffer << (6 - bits)) & 0x3F];
  return out;
}

} // namespace

IdentityDouble::IdentityDouble() {
  server_.handle("POST", "/", [this](const RecordedRequest &request) {
    const auto action = action_of(request);
    // Requests are answered on the server's side while the test may call on(), so the scripts and
    // their counters are read and changed under one lock.
    std::lock_guard lock(mutex_);
    const auto found = scripts_.find(action);
    if (found == scripts_.end() || found->second.empty())
      return refusal(400, "UnscriptedAction", action);
    auto &used = used_[action];
    const auto &replies = found->second;
    // With two replies, the requests get indexes 0, 1, 1, 1. The empty check above keeps size() -
    // 1 from wrapping round.
    const auto &reply = replies[std::min(used, replies.size() - 1)];
    ++used;
    return reply;
  });
}

void IdentityDouble::on(const std::string &action, std::vector<ScriptedReply> replies) {
  std::lock_guard lock(mutex_);
  scripts_[action] = std::move(replies);
  // A new script starts at its first reply, even when the action was already used.
  used_[action] = 0;
}

std::vector<nlohmann::json> IdentityDouble::bodies(const std::string &action) const {
  std::vector<nlohmann::json> out;
  // A body that is not JSON is kept as a discarded value instead of throwing, so count() still
  // includes that request.
  for (const auto &request : server_.requests_to("/"))
    if (action_of(request) == action)
      out.push_back(nlohmann::json::parse(request.body, nullptr, false));
  return out;
}

ScriptedReply IdentityDouble::ok(const nlohmann::json &body) {
  ScriptedReply reply;
  reply.body = body.dump();
  reply.content_type = "application/x-amz-json-1.1";
  return reply;
}

ScriptedReply IdentityDouble::refusal(int status, const std::string &type,
                                      const std::string &message) {
  ScriptedReply reply;
  reply.status = status;
  reply.body = nlohmann::json{{"__type", type}, {"message", message}}.dump();
  reply.content_type = "application/x-amz-json-1.1";
  return reply;
}

std::string IdentityDouble::id_token(const nlohmann::json &claims) {
  // The last part is the same fixed text for every token and is not computed from the claims.
  return base64url(R"({"alg":"RS256"})") + "." + base64url(claims.dump()) + ".c2lnbmF0dXJl";
}

nlohmann::json IdentityDouble::auth_result(const nlohmann::json &claims, const std::string &refresh,
                                           std::optional<long> expires_in) {
  // Claims with "sub" "u1" give "access-u1"; without "sub" the token is just "access-".
  nlohmann::json result{{"IdToken", id_token(claims)},
                        {"AccessToken", "access-" + claims.value("sub", std::string())}};
  // An empty refresh token or no expiry leaves the field out altogether, for replies that lack it.
  if (!refresh.empty()) result["RefreshToken"] = refresh;
  if (expires_in) result["ExpiresIn"] = *expires_in;
  return {{"AuthenticationResult", result}};
}

} // namespace tessaly::testing
