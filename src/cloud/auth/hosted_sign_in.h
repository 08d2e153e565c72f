// Sign-in through the identity service's hosted pages (Google), with the authorization code
// grant and PKCE (S256). Starting remembers one `PendingLogin` (verifier and state); the web
// page at the redirect address opens the deep link "brevant://auth/callback?...". Callbacks are
// acted on only while a sign-in is pending, and each gives the page its event: a code is
// exchanged only with the pending "state" (another state is "State mismatch — possible CSRF"
// and leaves the pending sign-in as it was); a link without a code (cancelled, linked
// accounts, a failure) ends the sign-in with its event and never signs anyone in. Also the
// revocation of a refresh token at sign-out.
#pragma once

#include "src/cloud/auth/auth_state.h"

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tessaly::cloud::auth {

inline constexpr std::string_view kUrlScheme = "brevant";
inline constexpr std::chrono::seconds kRevokeTimeout{5};

// What the hosted sign-in needs of the application: events to the front end, the browser, the
// main window's focus and somewhere to run the token exchange.
struct SignInHost {
  std::function<void(std::string_view event, const nlohmann::json &payload)> emit;
  // Fails when no browser could be started; one that fails after it started is told to
  // `failed` later, from another thread.
  std::function<Status(const std::string &url, std::function<void(const Error &)> failed)>
      open_browser;
  std::function<void()> focus_main;
  std::function<void(std::function<void()>)> spawn;
};

struct CodeCallback {
  std::string code;
  std::string state;
};
struct LinkedCallback {};
struct CancelledCallback {};
struct FailedCallback {
  std::string message;
};
struct IgnoredCallback {};
using AuthCallback =
    std::variant<CodeCallback, LinkedCallback, CancelledCallback, FailedCallback, IgnoredCallback>;

// The authorization address; the new pending pair replaces any earlier one.
std::string begin_hosted_sign_in(AuthState &auth, bool reset_link_retry);
// Begins and opens the browser; fails with "Failed to open browser: {}" (logged). A browser
// that fails only after this has returned gives the same text as "auth-error".
Result<std::string> start_hosted_sign_in(AuthState &auth, const SignInHost &host,
                                         bool reset_link_retry);

std::string pkce_challenge(std::string_view verifier);
bool is_auth_callback_url(std::string_view url, std::string_view scheme = kUrlScheme);
AuthCallback read_auth_callback(AuthState &auth, std::string_view url);
void handle_auth_callback(AuthState &auth, const SignInHost &host, std::string_view url);
// The exchange of the code; emits "auth-success" or "auth-error".
void exchange_sign_in_code(AuthState &auth, const SignInHost &host, const std::string &code,
                           const std::string &state);

std::vector<std::pair<std::string, std::string>>
token_exchange_form(const IdentityConfig &config, const std::string &code,
                    const std::string &code_verifier);

void revoke_tokens(const RevokeTask &task);

} // namespace tessaly::cloud::auth
