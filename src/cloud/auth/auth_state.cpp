// The sign-in state: see auth_state.h.
#include "src/cloud/auth/auth_state.h"

#include "src/cloud/perf/perf.h"
#include "src/common/log.h"
#include "src/common/thread_pool.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <future>

#ifndef TESSALY_COGNITO_REGION
// Carries the session from restore through use and refresh to its end, keeping the saved copy in
// step with the one in memory. `access_token`, `install_session` and `end_session` load the saved
// sign-in first, so a late load cannot overwrite what they decide. A token near its expiry goes
// through `refresh_session`, which asks the identity service without the session lock and then
// checks that the session is still the one it started from. Refresh replies and code sign-in
// replies are both parsed by `tokens_from_result`.
#define TESSALY_COGNITO_REGION "eu-central-1"
#endif
#ifndef TESSALY_COGNITO_DOMAIN
#define TESSALY_COGNITO_DOMAIN "auth.tessaly.app"
#endif
#ifndef TESSALY_COGNITO_CLIENT_ID
#define TESSALY_COGNITO_CLIENT_ID "4k2q8v1m9d7s3h6t0p5r2w8x1n"
#endif
#ifndef TESSALY_WEB_APP_URL
#define TESSALY_WEB_APP_URL "https://tessaly.app"
#endif
#ifndef TESSALY_REDIRECT_URI
#define TESSALY_REDIRECT_URI ""
#endif

namespace tessaly::cloud::auth {
namespace {

const Logger kLog{"brevant_desktop::auth"};

// `present` tells a missing or non-string member from an empty string, which counts as present.
std::string string_member(const nlohmann::json &object, const char *name, bool &present) {
  present = false;
  if (!object.is_object()) return {};
  const auto found = object.find(name);
  if (found == object.end() || !found->is_string()) return {};
  present = true;
  return found->get<std::string>();
}

} // namespace

IdentityConfig built_identity_config() {
  // An empty redirect setting falls back to the `/signed-in` page of the web application.
  const std::string redirect = TESSALY_REDIRECT_URI;
  return IdentityConfig{
      .endpoint = fmt::format("https://cognito-idp.{}.amazonaws.com/", TESSALY_COGNITO_REGION),
      .hosted_base = fmt::format("https://{}", TESSALY_COGNITO_DOMAIN),
      .client_id = TESSALY_COGNITO_CLIENT_ID,
      .redirect_uri =
          redirect.empty() ? fmt::format("{}/signed-in", TESSALY_WEB_APP_URL) : redirect,
  };
}

std::int64_t system_now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::shared_ptr<AuthState> new_auth_state(std::filesystem::path data_dir,
                                          std::shared_ptr<SignInStore> store,
                                          IdentityConfig config) {
  auto auth = std::make_shared<AuthState>();
  // The address is built before `config` is moved from on the next line.
  auth->revoke_url = fmt::format("{}/oauth2/revoke", config.hosted_base);
  auth->config = std::move(config);
  auth->data_dir = std::move(data_dir);
  auth->store = std::move(store);
  return auth;
}

void load_saved_sign_in(AuthState &auth) {
  // Callers that arrive during the read wait here until it ends, so after this call an empty
  // session means signed out and not "still loading".
  std::call_once(auth.loaded, [&] {
    const auto start = std::chrono::steady_clock::now();
    // A read that ended abnormally counts as nothing saved.
    std::optional<std::pair<AuthTokens, AuthUser>> saved =
        run_blocking([dir = auth.data_dir, store = auth.store] {
          return read_saved_sign_in(dir, *store);
        }).value_or(std::nullopt);
    kLog.debug("startup: saved sign-in read in {}",
               format_duration(std::chrono::steady_clock::now() - start));
    if (!saved) {
      auth.load_finished = true;
      return;
    }
    // Set before the session is published, so code that sees the restored session also finds its
    // user.
    std::call_once(auth.restored_once, [&] { auth.restored_user = saved->second; });
    {
      std::unique_lock lock(auth.session_lock);
      auth.session = std::move(saved->first);
    }
    auth.load_finished = true;
    auth.sign_in_ready->notify();
  });
}

bool known_signed_out(const AuthState &auth) {
  // Before the load has finished, an empty session proves nothing.
  if (!auth.load_finished) return false;
  std::shared_lock lock(auth.session_lock, std::try_to_lock);
  return lock.owns_lock() && !auth.session;
}

Result<std::string> access_token(AuthState &auth) {
  const auto start = cloud::perf::Clock::now();
  bool refreshed = false;
  load_saved_sign_in(auth);
  Result<std::string> result = fail_as(ErrorKind::SignedOut, "Not authenticated");
  {
    std::shared_lock lock(auth.session_lock);
    const auto now = auth.now();
    if (!auth.session) {
      result = fail_as(ErrorKind::SignedOut, "Not authenticated");
    } else if (now >= auth.session->expires_at - 60) {
      // `refresh_session` takes `refresh_lock` and then this lock for writing. Keeping the shared
      // lock would deadlock this thread against itself and reverse the lock order.
      lock.unlock();
      refreshed = true;
      result = refresh_session(auth, 60, now);
    } else {
      result = auth.session->id_token;
    }
  }
  cloud::perf::log_perf("auth_token", {{"ms", cloud::perf::Clock::now() - start},
                                       {"refreshed", std::uint64_t{refreshed}}});
  return result;
}

Result<std::string> refresh_session(AuthState &auth, std::int64_t margin, std::int64_t now) {
  // Callers that find the token expiring queue here. The first one refreshes; the next ones see
  // the new expiry in the check below and return the new token without a second request.
  std::lock_guard refresh(auth.refresh_lock);
  std::unique_lock lock(auth.session_lock);
  if (!auth.session) return fail_as(ErrorKind::SignedOut, "Not authenticated");
  if (now < auth.session->expires_at - margin) return auth.session->id_token;
  if (auth.session->refresh_token.empty()) {
    end_refused_session(auth, auth.session);
    return fail("No refresh token available");
  }
  // This copy outlives the unlock: it goes into the request and later identifies the session the
  // request was made for.
  const std::string used = auth.session->refresh_token;
  lock.unlock();

  nlohmann::ordered_json body;
  body["AuthFlow"] = "REFRESH_TOKEN_AUTH";
  body["ClientId"] = auth.config.client_id;
  body["AuthParameters"] = {{"REFRESH_TOKEN", used}};
  const auto reply = call_identity_service(auth.config.endpoint, "InitiateAuth", std::move(body));

  lock.lock();
  // While the lock was free, a sign-out or a new sign-in may have changed the session. A different
  // refresh token means the reply belongs to a session that is gone, so it must neither end nor
  // overwrite the present one.
  const bool same = auth.session && auth.session->refresh_token == used;
  if (!reply) {
    if (same) return fail(handle_refresh_error(auth, auth.session, reply.error()));
    return fail("Refresh failed");
  }
  const nlohmann::json none;
  const auto found = reply->is_object() ? reply->find("AuthenticationResult") : reply->end();
  // Read in place: the reply's parts are not copied.
  const auto &result = reply->is_object() && found != reply->end() ? *found : none;
  // A reply without a refresh token keeps the one just used.
  auto tokens = tokens_from_result(auth, result, used);
  if (!tokens) return fail("Refresh failed (no tokens)");
  if (!same) return fail_as(ErrorKind::SignedOut, "Not authenticated");
  // Saving under the write lock keeps the order with `end_session`, which clears the session under
  // this lock before it deletes the saved copy: a refresh cannot write the tokens back after that.
  // An unchanged refresh token needs no write.
  if (tokens->refresh_token != used) save_sign_in(auth.data_dir, *auth.store, *tokens);
  auth.session = std::move(*tokens);
  return auth.session->id_token;
}

std::string handle_refresh_error(AuthState &auth, std::optional<AuthTokens> &session,
                                 const IdentityError &error) {
  // These two types mean the service has rejected the sign-in itself. Other errors, a lost
  // connection among them, keep the session so that a later call can try again.
  if (error.type == "NotAuthorizedException" || error.type == "UserNotFoundException") {
    end_refused_session(auth, session);
    return "Session expired, please sign in again";
  }
  kLog.warn("auth: refresh failed, keeping the session");
  return "Refresh failed";
}

// The saved copy goes too, or the next start would restore a session the service has already
// refused.
void end_refused_session(AuthState &auth, std::optional<AuthTokens> &session) {
  session.reset();
  forget_saved_sign_in(auth.data_dir, *auth.store);
  kLog.warn("auth: refresh refused, signed out");
  auth.signed_out->notify();
}

std::optional<Status> refresh_if_expiring(AuthState &auth, std::int64_t now) {
  {
    std::shared_lock lock(auth.session_lock);
    // The margin is wider than that of `access_token`: with `expires_at` 1000, a refresh is due
    // here from 700 on, so regular calls renew the token before a request has to wait for it.
    if (!auth.session || now < auth.session->expires_at - 300) return std::nullopt;
  }
  const auto token = refresh_session(auth, 300, now);
  if (!token) return Status(tl::unexpected(token.error()));
  return Status{};
}

// `fallback` is the refresh token to keep when the reply has none. With no fallback, as in a first
// sign-in, a reply lacking it yields nothing.
std::optional<AuthTokens> tokens_from_result(const AuthState &auth, const nlohmann::json &result,
                                             std::optional<std::string> fallback) {
  bool has_id = false, has_access = false, has_refresh = false;
  auto id = string_member(result, "IdToken", has_id);
  if (!has_id) return std::nullopt;
  auto access = string_member(result, "AccessToken", has_access);
  if (!has_access) return std::nullopt;
  auto refresh = string_member(result, "RefreshToken", has_refresh);
  if (!has_refresh) {
    if (!fallback) return std::nullopt;
    refresh = std::move(*fallback);
  }
  // One hour stands when `ExpiresIn` is missing, is not an integer or is too large for a signed
  // 64-bit value. A reply read at 1000 without it expires at 4600.
  std::int64_t expires_in = 3600;
  if (const auto found = result.find("ExpiresIn");
      found != result.end() && found->is_number_integer() &&
      !(found->is_number_unsigned() && found->get<std::uint64_t>() > INT64_MAX))
    expires_in = found->get<std::int64_t>();
  return AuthTokens{std::move(id), std::move(access), std::move(refresh), auth.now() + expires_in};
}

Result<AuthUser> session_from_reply(AuthState &auth, const nlohmann::json &reply) {
  const nlohmann::json none;
  // The `contains` check must come first, because `[]` on a const JSON object requires the key to
  // exist.
  const auto &result = reply.is_object() && reply.contains("AuthenticationResult")
                           ? reply["AuthenticationResult"]
                           : none;
  auto tokens = tokens_from_result(auth, result, std::nullopt);
  if (!tokens) return fail("Sign-in failed (no tokens)");
  {
    // Reached only with tokens in hand, so a reply without them leaves the step waiting.
    std::unique_lock lock(auth.pending_code_lock);
    auth.pending_code.reset();
  }
  return install_session(auth, std::move(*tokens));
}

Result<AuthUser> install_session(AuthState &auth, AuthTokens tokens) {
  load_saved_sign_in(auth);
  // The ID token must yield a user before anything is stored; on failure the previous session and
  // its saved copy stay as they were.
  auto user = user_from_id_token(tokens.id_token);
  if (!user) return user;
  save_sign_in(auth.data_dir, *auth.store, tokens);
  {
    std::unique_lock lock(auth.session_lock);
    auth.session = std::move(tokens);
  }
  auth.sign_in_ready->notify();
  auth.new_sign_in->notify();
  return user;
}

RevokeTask end_session(AuthState &auth) {
  // Loading first makes a saved but not yet restored session available, so its refresh token can
  // be handed over for revocation.
  load_saved_sign_in(auth);
  std::optional<std::string> refresh;
  {
    std::unique_lock lock(auth.session_lock);
    if (auth.session) refresh = auth.session->refresh_token;
    auth.session.reset();
  }
  forget_saved_sign_in(auth.data_dir, *auth.store);
  // The network request is left to the caller, so the local sign-out is complete whether or not
  // the service answers.
  return RevokeTask{auth.revoke_url, auth.config.client_id, std::move(refresh)};
}

} // namespace tessaly::cloud::auth
