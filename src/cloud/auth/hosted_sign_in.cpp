// The hosted sign-in: see hosted_sign_in.h.
#include "src/cloud/auth/hosted_sign_in.h"

#include "src/cloud/auth/account_state.h"
#include "src/common/log.h"
#include "src/common/net/url_reader.h"
#include "src/common/percent_encoding.h"
#include "src/common/strict_json.h"
#include "src/common/unicode_text.h"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>

namespace tessaly::cloud::auth {
namespace {

const Logger kLog{"brevant_desktop::auth"};

std::string random_base64url(std::size_t bytes) {
  std::string raw(bytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char *>(raw.data()), static_cast<int>(bytes)) != 1)
    throw std::runtime_error("sign-in: the random generator failed");
  return base64url_encode(raw);
}

std::string failure_reason(const std::string &error, const std::string &description) {
  constexpr std::string_view kMarker = " failed with error ";
  const auto at = description.rfind(kMarker);
  auto reason = std::string(
      text::trim(at == std::string::npos ? description : description.substr(at + kMarker.size())));
  while (!reason.empty() && reason.back() == '.')
    reason.pop_back();
  if (reason.empty()) reason = error;
  return std::string(text::substr_chars(reason, 0, 80));
}

// The pending pair, taken out only when the callback's state is its own: a link with another
// state (an earlier start's, or a forged one) cannot end the sign-in that is under way.
enum class Take { Taken, NothingPending, OtherState };
Take take_pending(AuthState &auth, const std::string &state, PendingLogin &out) {
  std::unique_lock lock(auth.pending_login_lock);
  if (!auth.pending_login) return Take::NothingPending;
  if (auth.pending_login->state != state) return Take::OtherState;
  out = std::move(*auth.pending_login);
  auth.pending_login.reset();
  return Take::Taken;
}

void ignore_callback() {
  kLog.warn("sign-in: callback with no sign-in started, ignored");
}

Result<AuthTokens> tokens_from_exchange(AuthState &auth, const std::string &code,
                                        const PendingLogin &pending) {
  auto request = identity_request(fmt::format("{}/oauth2/token", auth.config.hosted_base));
  request.header("Content-Type", "application/x-www-form-urlencoded");
  request.body = form_body(token_exchange_form(auth.config, code, pending.code_verifier));
  const auto response = send_identity(request);
  if (!response) return fail("Token exchange failed: {}", response.error().text);
  if (response->status < 200 || response->status > 299)
    return fail("Token exchange failed ({}): {}", status_text(response->status), response->body);
  const auto parsed = parse_json(response->body);
  if (!parsed) return fail("error decoding response body");
  const auto &reply = *parsed;
  const auto text = [&](const char *name) {
    const auto found = reply.is_object() ? reply.find(name) : reply.end();
    return reply.is_object() && found != reply.end() && found->is_string()
               ? found->get<std::string>()
               : std::string();
  };
  std::int64_t expires_in = 3600;
  if (reply.is_object())
    if (const auto found = reply.find("expires_in");
        found != reply.end() && found->is_number_integer() &&
        !(found->is_number_unsigned() && found->get<std::uint64_t>() > INT64_MAX))
      expires_in = found->get<std::int64_t>();
  return AuthTokens{text("id_token"), text("access_token"), text("refresh_token"),
                    auth.now() + expires_in};
}

bool base64url_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// Each JSON Web Token in the text (three base64url parts joined by dots, the first two of eight
// characters or more) replaced by "[token]". One pass over the text, whatever its length: the
// identity service's error body is not ours to bound.
std::string redact_tokens(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto run_end = [&](std::size_t from) {
    while (from < text.size() && base64url_char(text[from]))
      ++from;
    return from;
  };
  std::size_t at = 0;
  while (at < text.size()) {
    if (!base64url_char(text[at])) {
      out += text[at++];
      continue;
    }
    const std::size_t first = run_end(at);
    if (first - at >= 8 && first < text.size() && text[first] == '.') {
      const std::size_t second = run_end(first + 1);
      if (second - first - 1 >= 8 && second < text.size() && text[second] == '.') {
        out += "[token]";
        at = run_end(second + 1);
        continue;
      }
    }
    // No token starts in this run; the next run may start one.
    out.append(text.substr(at, first - at));
    at = first;
  }
  return out;
}

// What of a refusal is shown and logged: its first characters (an error body can be of any size).
constexpr std::size_t kShownRefusalChars = 1000;

} // namespace

std::string pkce_challenge(std::string_view verifier) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char *>(verifier.data()), verifier.size(), digest.data());
  return base64url_encode(
      std::string_view(reinterpret_cast<const char *>(digest.data()), digest.size()));
}

std::string begin_hosted_sign_in(AuthState &auth, bool reset_link_retry) {
  if (reset_link_retry) auth.link_retry_used.store(false);
  auto verifier = random_base64url(32);
  const auto challenge = pkce_challenge(verifier);
  auto state = random_base64url(16);
  auto address = fmt::format(
      "{}/oauth2/authorize?response_type=code&client_id={}&redirect_uri={}&scope=openid+email+"
      "profile&code_challenge={}&code_challenge_method=S256&state={}&identity_provider=Google",
      auth.config.hosted_base, auth.config.client_id, percent_encode(auth.config.redirect_uri),
      challenge, state);
  // The lock is only ever held for a moment; waiting for it means the address handed out can
  // always complete.
  std::unique_lock lock(auth.pending_login_lock);
  auth.pending_login = PendingLogin{std::move(verifier), std::move(state)};
  return address;
}

Result<std::string> start_hosted_sign_in(AuthState &auth, const SignInHost &host,
                                         bool reset_link_retry) {
  auto address = begin_hosted_sign_in(auth, reset_link_retry);
  const auto failure_text = [](const Error &failure) {
    auto text = fmt::format("Failed to open browser: {}", failure.message);
    kLog.warn("sign-in: {}", text);
    return text;
  };
  // The opener does not wait for the browser, so its failure may come after this has
  // answered: then the page, which waits for the sign-in's outcome, hears it as an event.
  auto failed_later = [emit = host.emit, failure_text](const Error &failure) {
    const auto text = failure_text(failure);
    if (emit)
      emit("auth-error", nlohmann::json{{"kind", std::string(error_kind_name(ErrorKind::Browser))},
                                        {"message", text}});
  };
  if (auto opened = host.open_browser(address, std::move(failed_later)); !opened)
    return fail_as(ErrorKind::Browser, failure_text(opened.error()));
  return address;
}

bool is_auth_callback_url(std::string_view text, std::string_view scheme) {
  const auto url = parse_url(text);
  if (!url || url->scheme != scheme || text::ascii_lower(url->host) != "auth") return false;
  std::string_view path = url->path;
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return path == "/callback";
}

AuthCallback read_auth_callback(AuthState &auth, std::string_view url) {
  const auto code = query_param(url, "code");
  const auto state = query_param(url, "state");
  if (code && state) return CodeCallback{*code, *state};
  // Without a code the link can only end the pending sign-in with its event; the identity
  // service's error links carry no state, so none is asked for. Nothing pending, nothing to end.
  {
    std::shared_lock lock(auth.pending_login_lock);
    if (!auth.pending_login) {
      ignore_callback();
      return IgnoredCallback{};
    }
  }
  const auto error = query_param(url, "error");
  if (!error) {
    kLog.warn("sign-in: missing code or state in callback");
    return FailedCallback{"Missing code or state in callback"};
  }
  const auto redacted_error = redact_emails(*error);
  const auto description = redact_emails(query_param(url, "error_description").value_or(""));
  kLog.warn("sign-in: Google came back with {}: {}", redacted_error, description);
  if (text::ascii_lower(description).find("accounts have been linked") != std::string::npos) {
    if (auth.link_retry_used.exchange(true)) return FailedCallback{"Google sign-in didn't finish"};
    return LinkedCallback{};
  }
  if (redacted_error == "access_denied") return CancelledCallback{};
  return FailedCallback{fmt::format("{}: {}", "Google sign-in didn't finish",
                                    failure_reason(redacted_error, description))};
}

void handle_auth_callback(AuthState &auth, const SignInHost &host, std::string_view url) {
  kLog.info("sign-in: callback received");
  auto callback = read_auth_callback(auth, url);
  if (auto *code = std::get_if<CodeCallback>(&callback)) {
    host.spawn([&auth, host, code = std::move(*code)] {
      exchange_sign_in_code(auth, host, code.code, code.state);
    });
  } else if (std::holds_alternative<LinkedCallback>(callback)) {
    kLog.info("sign-in: Google linked to the email account, starting Google again");
    host.emit("auth-linked", nullptr);
    if (const auto started = start_hosted_sign_in(auth, host, false); !started)
      host.emit("auth-error", started.error().message);
  } else if (std::holds_alternative<CancelledCallback>(callback)) {
    host.emit("auth-cancelled", nullptr);
  } else if (const auto *failed = std::get_if<FailedCallback>(&callback)) {
    host.emit("auth-error", failed->message);
  }
}

void exchange_sign_in_code(AuthState &auth, const SignInHost &host, const std::string &code,
                           const std::string &state) {
  kLog.info("sign-in: token exchange started");
  const auto refuse = [&host](const std::string &text) {
    kLog.warn("sign-in: {}", text);
    host.emit("auth-error", text);
  };
  PendingLogin pending;
  switch (take_pending(auth, state, pending)) {
  case Take::Taken: break;
  case Take::NothingPending:
    // A replay after the sign-in ended, or a second copy of the link, is quiet: the page
    // already has the outcome of the sign-in it belonged to.
    return ignore_callback();
  case Take::OtherState: return refuse("State mismatch \u2014 possible CSRF");
  }
  auto user = tokens_from_exchange(auth, code, pending).and_then([&](AuthTokens tokens) {
    return install_session(auth, std::move(tokens));
  });
  if (!user) {
    // The identity service's refusal may quote the address or a token; neither reaches the log
    // or the page.
    constexpr std::string_view kRedacted = "[redacted]";
    auto text = redact_emails(user.error().message);
    const std::array<const std::string *, 2> secrets{&code, &pending.code_verifier};
    for (const auto *secret : secrets)
      for (auto at = text.find(*secret); !secret->empty() && at != std::string::npos;
           at = text.find(*secret, at + kRedacted.size()))
        text.replace(at, secret->size(), kRedacted);
    text = redact_tokens(text);
    if (text::char_count(text) > kShownRefusalChars)
      text = std::string(text::substr_chars(text, 0, kShownRefusalChars)) + "\u2026";
    return refuse(text);
  }
  kLog.info("sign-in: signed in");
  host.emit("auth-success", user_to_json(*user));
  host.focus_main();
}

std::vector<std::pair<std::string, std::string>>
token_exchange_form(const IdentityConfig &config, const std::string &code,
                    const std::string &code_verifier) {
  return {{"grant_type", "authorization_code"},
          {"client_id", config.client_id},
          {"code", code},
          {"redirect_uri", config.redirect_uri},
          {"code_verifier", code_verifier}};
}

void revoke_tokens(const RevokeTask &task) {
  int count = 0;
  if (task.refresh_token && !task.refresh_token->empty()) {
    auto request = identity_request(task.revoke_url, kRevokeTimeout);
    request.header("Content-Type", "application/x-www-form-urlencoded");
    request.body = form_body({{"token", *task.refresh_token}, {"client_id", task.client_id}});
    const auto response = send_identity(request);
    if (!response)
      kLog.warn("auth: revoke got no answer");
    else if (response->status < 200 || response->status > 299)
      kLog.warn("auth: revoke got {}", status_text(response->status));
    else
      count = 1;
  }
  kLog.info("auth: sign-out, {} refresh token(s) revoked", count);
}

} // namespace tessaly::cloud::auth
