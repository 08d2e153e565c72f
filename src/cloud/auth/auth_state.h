// `AuthState`: the one sign-in state of the desktop application. It owns the session (the
// tokens the identity service issued) behind a read-write lock, restores the saved sign-in once
// on first use, hands every cloud request its bearer token (the session's ID token) and refreshes
// the session through the identity service shortly before it expires.
//
// Lock order: `refresh_lock` first, then the session lock, never the reverse. No lock but
// `refresh_lock` is held across an identity request, so one refresh runs at a time while readers
// of a fresh session are served meanwhile. Every operation blocks its thread: run them as tasks.
#pragma once

#include "src/cloud/auth/identity.h"
#include "src/cloud/auth/saved_sign_in.h"
#include "src/common/notification.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <variant>

namespace tessaly::cloud::auth {

// Where the identity service lives. The shipped program takes the build's values; tests point
// every address at a loopback double.
struct IdentityConfig {
  std::string endpoint;    // the user-pool JSON API, path "/"
  std::string hosted_base; // the hosted sign-in pages, "https://{domain}"
  std::string client_id;
  std::string redirect_uri; // the web application's page that opens the deep link
};

// The build's values (cache variables TESSALY_COGNITO_*); there is no run-time override.
IdentityConfig built_identity_config();

struct SignInStep {
  std::string email;
  std::string session;
  bool operator==(const SignInStep &) const = default;
};
struct SignUpStep {
  std::optional<std::string> session;
  std::string email;
  bool operator==(const SignUpStep &) const = default;
};
using PendingCodeStep = std::variant<SignInStep, SignUpStep>;

struct PendingLogin {
  std::string code_verifier; // 43 base64url characters
  std::string state;         // 22 base64url characters
};

using NowSeconds = std::function<std::int64_t()>;
std::int64_t system_now_seconds();

struct AuthState {
  IdentityConfig config;
  std::string revoke_url; // "{hosted_base}/oauth2/revoke"
  std::filesystem::path data_dir;
  std::shared_ptr<SignInStore> store;
  NowSeconds now = system_now_seconds;

  mutable std::shared_mutex session_lock;
  std::optional<AuthTokens> session;

  mutable std::shared_mutex pending_login_lock;
  std::optional<PendingLogin> pending_login;

  mutable std::shared_mutex pending_code_lock;
  std::optional<PendingCodeStep> pending_code;

  std::once_flag restored_once;
  std::optional<AuthUser> restored_user; // set once, by the load, before `loaded` completes

  std::once_flag loaded;
  std::atomic<bool> load_finished{false}; // set once the saved sign-in has been read
  std::mutex refresh_lock;

  std::shared_ptr<Notification> sign_in_ready = std::make_shared<Notification>();
  std::shared_ptr<Notification> signed_out = std::make_shared<Notification>();
  std::shared_ptr<Notification> new_sign_in = std::make_shared<Notification>();
  std::shared_ptr<Notification> keeper_wake = std::make_shared<Notification>();

  std::atomic<bool> link_retry_used{false};
};

std::shared_ptr<AuthState> new_auth_state(std::filesystem::path data_dir,
                                          std::shared_ptr<SignInStore> store,
                                          IdentityConfig config = built_identity_config());

// The first call reads the saved sign-in on the blocking pool; every call returns once the
// read has finished.
void load_saved_sign_in(AuthState &auth);

// True only when the saved sign-in has been read, the session lock is free at once and no
// session is held. Never waits: a sign-in or refresh under way counts as not known.
bool known_signed_out(const AuthState &auth);

Result<std::string> access_token(AuthState &auth);
// None when nothing was due; else success or the refresh's error.
std::optional<Status> refresh_if_expiring(AuthState &auth, std::int64_t now);
Result<std::string> refresh_session(AuthState &auth, std::int64_t margin, std::int64_t now);

std::optional<AuthTokens> tokens_from_result(const AuthState &auth, const nlohmann::json &result,
                                             std::optional<std::string> fallback);
Result<AuthUser> session_from_reply(AuthState &auth, const nlohmann::json &reply);
Result<AuthUser> install_session(AuthState &auth, AuthTokens tokens);

// The revocation that a sign-out leaves to run: `revoke_tokens` with these two values.
struct RevokeTask {
  std::string revoke_url;
  std::string client_id;
  std::optional<std::string> refresh_token;
};
RevokeTask end_session(AuthState &auth);

// Both are called with the session's write lock held.
std::string handle_refresh_error(AuthState &auth, std::optional<AuthTokens> &session,
                                 const IdentityError &error);
void end_refused_session(AuthState &auth, std::optional<AuthTokens> &session);

} // namespace tessaly::cloud::auth
