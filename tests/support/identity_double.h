// A loopback stand-in for the identity service: the user pool's JSON API on POST "/" (the action
// read from "X-Amz-Target") and the hosted pages "/oauth2/token" and "/oauth2/revoke". Tests
// script each action's replies in turn and read back what was sent. Unscripted actions are
// refused with 400 "UnscriptedAction".
#pragma once

#include "tests/support/http_server.h"

#include <nlohmann/json.hpp>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace tessaly::testing {

class IdentityDouble {
public:
  IdentityDouble();

  std::string endpoint() const { return server_.base_url() + "/"; }
  std::string hosted_base() const { return server_.base_url(); }
  TestHttpServer &server() { return server_; }

  // Replies for one action, used in order; the last repeats.
  void on(const std::string &action, std::vector<ScriptedReply> replies);
  // The JSON bodies sent with one action, in order.
  std::vector<nlohmann::json> bodies(const std::string &action) const;
  std::size_t count(const std::string &action) const { return bodies(action).size(); }

  static ScriptedReply ok(const nlohmann::json &body);
  static ScriptedReply refusal(int status, const std::string &type,
                               const std::string &message = "");
  // "header.payload.signature" with the claims as payload.
  static std::string id_token(const nlohmann::json &claims);
  // An "AuthenticationResult" reply with tokens for these claims.
  static nlohmann::json auth_result(const nlohmann::json &claims, const std::string &refresh = "",
                                    std::optional<long> expires_in = 3600);

private:
  TestHttpServer server_;
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<ScriptedReply>> scripts_;
  std::map<std::string, std::size_t> used_;
};

} // namespace tessaly::testing
