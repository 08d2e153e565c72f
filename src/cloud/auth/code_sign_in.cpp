// The e-mail code sign-in: see code_sign_in.h.
#include "src/cloud/auth/code_sign_in.h"

#include "src/cloud/auth/account_state.h"
#include "src/common/log.h"
#include "src/common/unicode_text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <vector>

namespace tessaly::cloud::auth {
namespace {

// Runs the code sign-in as a chain of identity requests around one pending step.
// `request_sign_in_code` asks for a code and stores a `SignInStep`, or goes through `sign_up` and
// stores a `SignUpStep` when the address has no account. `confirm_sign_in_code` works on a copy of
// that step and ends in `session_from_reply`, which installs the session and clears the step. Some
// refusals send a fresh code and replace the step; the user then gets the notice as an error text,
// because no sign-in has happened yet.
const Logger kLog{"brevant_desktop::auth"};
using Reply = tl::expected<nlohmann::json, IdentityError>;

std::optional<std::string> string_of(const nlohmann::json &reply, const char *name) {
  if (!reply.is_object()) return std::nullopt;
  const auto found = reply.find(name);
  if (found == reply.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// Whatever the reply holds goes back as it came; the reply was read under the nesting limit, so
// the copy is bounded.
nlohmann::ordered_json copied_session(const nlohmann::json &reply) {
  if (reply.is_object())
    if (const auto found = reply.find("Session"); found != reply.end()) return *found;
  // A missing session is sent back as JSON null.
  return nullptr;
}

bool signed_in(const AuthState &auth) {
  std::shared_lock lock(auth.session_lock);
  return auth.session.has_value();
}

void set_step(AuthState &auth, PendingCodeStep step) {
  std::unique_lock lock(auth.pending_code_lock);
  auth.pending_code = std::move(step);
}

std::optional<PendingCodeStep> copy_step(const AuthState &auth) {
  std::shared_lock lock(auth.pending_code_lock);
  return auth.pending_code;
}

Reply send(const AuthState &auth, std::string_view action, nlohmann::ordered_json body) {
  return call_identity_service(auth.config.endpoint, action, std::move(body));
}

// Returns the new step without storing it, so a failed request leaves the pending one untouched.
// `session` is passed through as given; the reply is not searched for another.
Result<SignUpStep> resend_confirmation_code(AuthState &auth, const std::string &email,
                                            std::optional<std::string> session) {
  nlohmann::ordered_json body;
  body["ClientId"] = auth.config.client_id;
  body["Username"] = email;
  const auto reply = send(auth, "ResendConfirmationCode", std::move(body));
  if (!reply) return fail(sign_in_error_message(reply.error()));
  return SignUpStep{std::move(session), email};
}

Status use_resent_confirmation(AuthState &auth, const std::string &email) {
  TRY(step, resend_confirmation_code(auth, email, std::nullopt));
  // This step has no session, so `confirm_step` will leave `Session` out of its request.
  set_step(auth, std::move(step));
  return {};
}

Status sign_up(AuthState &auth, const std::string &email) {
  nlohmann::ordered_json body;
  body["ClientId"] = auth.config.client_id;
  body["Username"] = email;
  body["UserAttributes"] = nlohmann::ordered_json::array({{{"Name", "email"}, {"Value", email}}});
  const auto reply = send(auth, "SignUp", std::move(body));
  if (reply) {
    set_step(auth, SignUpStep{string_of(*reply, "Session"), email});
    return {};
  }
  const auto &error = reply.error();
  // The address was registered after all, for example by an earlier attempt that was never
  // confirmed, so a new confirmation code is requested instead of a second account.
  if (error.type == "UsernameExistsException") return use_resent_confirmation(auth, email);
  if (error.type == "UserLambdaValidationException") {
    // The refusal is recognised by its wording, compared in lower case. Other refusals of this
    // type fall through to the general message below.
    if (text::ascii_lower(error.message).find("sign in with google") != std::string::npos) {
      kLog.warn("sign-in: email already has a Google account");
      return fail("This email uses Google");
    }
  }
  if (error.type == "InvalidParameterException") return fail("Bad email");
  return fail(sign_in_error_message(error));
}

Result<std::string> signed_in_text(AuthState &auth, const nlohmann::json &reply) {
  TRY(user, session_from_reply(auth, reply));
  return user_to_json(user);
}

Result<std::string> after_confirmation(AuthState &auth, const SignUpStep &step,
                                       const nlohmann::json &confirmed) {
  // A session in the confirmation reply can complete the sign-in without a second code. If it is
  // absent or that attempt fails, the account is still confirmed, so the user is sent an ordinary
  // sign-in code.
  if (const auto session = string_of(confirmed, "Session")) {
    nlohmann::ordered_json body;
    body["AuthFlow"] = "USER_AUTH";
    body["ClientId"] = auth.config.client_id;
    body["AuthParameters"] = {{"USERNAME", step.email}};
    body["Session"] = *session;
    if (const auto reply = send(auth, "InitiateAuth", std::move(body)))
      if (auto text = signed_in_text(auth, *reply)) return text;
  }
  kLog.warn("sign-in: new account confirmed without a sign-in, sending a sign-in code");
  // This replaces the sign-up step with a `SignInStep`, so `pending_code_length` changes from 6 to
  // 8.
  TRY_VOID(request_sign_in_code(auth, step.email));
  return fail("Signed up, sent a sign-in code");
}

Result<std::string> refused_code(AuthState &auth, const IdentityError &error) {
  // `NotAuthorizedException` is treated as an expired code unless it reports too many attempts,
  // when sending another code would be wrong. A mistyped code gets neither treatment: its step
  // stays, and the user can type again.
  if (error.type == "ExpiredCodeException" ||
      (error.type == "NotAuthorizedException" && !is_too_many_attempts(error))) {
    TRY_VOID(resend_pending_code(auth));
    return fail("Code expired, sent a new one");
  }
  return fail(sign_in_error_message(error));
}

Result<std::string> confirm_step(AuthState &auth, const std::optional<PendingCodeStep> &step,
                                 const std::string &code) {
  if (!step) return fail("No code waiting");
  if (const auto *sign_in = std::get_if<SignInStep>(&*step)) {
    nlohmann::ordered_json body;
    body["ChallengeName"] = "EMAIL_OTP";
    body["ClientId"] = auth.config.client_id;
    body["Session"] = sign_in->session;
    body["ChallengeResponses"] = {{"USERNAME", sign_in->email}, {"EMAIL_OTP_CODE", code}};
    const auto reply = send(auth, "RespondToAuthChallenge", std::move(body));
    if (!reply) return refused_code(auth, reply.error());
    return signed_in_text(auth, *reply);
  }
  const auto &sign_up = std::get<SignUpStep>(*step);
  nlohmann::ordered_json body;
  body["ClientId"] = auth.config.client_id;
  body["Username"] = sign_up.email;
  body["ConfirmationCode"] = code;
  // Left out altogether when the step has none, as after a resent confirmation.
  if (sign_up.session) body["Session"] = *sign_up.session;
  const auto reply = send(auth, "ConfirmSignUp", std::move(body));
  if (reply) return after_confirmation(auth, sign_up, *reply);
  // For a sign-up this refusal is taken to mean the account is already confirmed, so a sign-in
  // code is sent. The check must precede `refused_code`, which would answer the same error with
  // another confirmation code.
  if (reply.error().type == "NotAuthorizedException" && !is_too_many_attempts(reply.error())) {
    TRY_VOID(request_sign_in_code(auth, sign_up.email));
    return fail("Signed up, sent a sign-in code");
  }
  return refused_code(auth, reply.error());
}

} // namespace

Status request_sign_in_code(AuthState &auth, std::string_view typed) {
  const auto email = std::string(text::trim(typed));
  // Without the load, a saved session not yet restored would look like no session, and the checks
  // below could let a new account be created.
  load_saved_sign_in(auth);
  const bool has_session = signed_in(auth);

  nlohmann::ordered_json body;
  body["AuthFlow"] = "USER_AUTH";
  body["ClientId"] = auth.config.client_id;
  body["AuthParameters"] = {{"USERNAME", email}, {"PREFERRED_CHALLENGE", "EMAIL_OTP"}};
  auto reply = send(auth, "InitiateAuth", std::move(body));
  // The service may offer a choice of challenges first. Choosing the e-mail code overwrites
  // `reply`, so both routes share the checks below. A reply with no challenge name compares
  // unequal and skips this.
  if (reply && string_of(*reply, "ChallengeName") == "SELECT_CHALLENGE") {
    nlohmann::ordered_json choice;
    choice["ChallengeName"] = "SELECT_CHALLENGE";
    choice["ClientId"] = auth.config.client_id;
    choice["Session"] = copied_session(*reply);
    choice["ChallengeResponses"] = {{"USERNAME", email}, {"ANSWER", "EMAIL_OTP"}};
    reply = send(auth, "RespondToAuthChallenge", std::move(choice));
  }
  if (reply) {
    const auto challenge = string_of(*reply, "ChallengeName");
    const auto session = string_of(*reply, "Session");
    // The step needs the session to answer the challenge later, so a reply without one counts as a
    // failure and stores nothing.
    if (challenge == "EMAIL_OTP" && session) {
      set_step(auth, SignInStep{email, *session});
      return {};
    }
    kLog.warn("sign-in: InitiateAuth asked for {}, not EMAIL_OTP",
              challenge ? fmt::format("Some(\"{}\")", *challenge) : std::string("None"));
    return fail("Sign-in failed (challenge {})", challenge.value_or("none"));
  }
  const auto &error = reply.error();
  if (error.type == "UserNotFoundException") {
    // Someone already signed in does not get a new account made for an unknown address.
    if (has_session) return fail("No email account to confirm");
    return sign_up(auth, email);
  }
  if (error.type == "UserNotConfirmedException") {
    if (has_session) return fail("No email account to confirm");
    return use_resent_confirmation(auth, email);
  }
  return fail(sign_in_error_message(error));
}

Status resend_pending_code(AuthState &auth) {
  const auto step = copy_step(auth);
  if (!step) return fail("No code waiting");
  if (const auto *sign_in = std::get_if<SignInStep>(&*step))
    return request_sign_in_code(auth, sign_in->email);
  const auto &sign_up = std::get<SignUpStep>(*step);
  // The sign-up session is carried into the new step, so the resent code is confirmed with it.
  TRY(resent, resend_confirmation_code(auth, sign_up.email, sign_up.session));
  set_step(auth, std::move(resent));
  return {};
}

std::optional<std::size_t> pending_code_length(const AuthState &auth) {
  const auto step = copy_step(auth);
  if (!step) return std::nullopt;
  return std::holds_alternative<SignInStep>(*step) ? 8 : 6;
}

Result<std::string> confirm_sign_in_code(AuthState &auth, const std::string &code) {
  // The copy lives until `confirm_step` returns. That function keeps references into the step
  // while a resend may replace `pending_code`.
  auto result = confirm_step(auth, copy_step(auth), code);
  if (!result) kLog.warn("sign-in: {}", result.error().message);
  return result;
}

std::optional<std::string> find_sign_in_code(std::string_view text, std::size_t length) {
  // Two neighbouring non-digits leave a run of length 0, which must not count as a match.
  if (length == 0) return std::nullopt;
  std::vector<std::string_view> runs;
  std::size_t start = 0;
  // The loop goes one past the end so that a run touching the end is closed too. In "Code 123456"
  // the space at 4 sets `start` to 5, and at `i` 11 the length 11 - 5 = 6 matches.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] >= '0' && text[i] <= '9') continue;
    if (i - start == length) runs.push_back(text.substr(start, length));
    start = i + 1;
  }
  // Two candidates are as useless as none: "111111 222222" with length 6 gives nothing, and so
  // does "12345678", whose run is too long.
  if (runs.size() != 1) return std::nullopt;
  return std::string(runs.front());
}

std::string sign_in_error_message(const IdentityError &error) {
  // Checked before the status, so a limit is reported as such whatever the other fields hold. An
  // error without a status is reported as no answer.
  if (is_too_many_attempts(error)) return "Too many tries";
  if (error.status) {
    if (error.type == "CodeMismatchException") return "Wrong code";
    return fmt::format("Sign-in failed ({} {})", *error.status, error.type);
  }
  return fmt::format("{}: no answer", "Login request failed");
}

// The wording is tested as well as the type, since a limit can arrive under a general type such as
// `NotAuthorizedException`. `refused_code` and `confirm_step` rely on this to avoid sending
// another code.
bool is_too_many_attempts(const IdentityError &error) {
  return error.type == "TooManyFailedAttemptsException" ||
         error.type == "TooManyRequestsException" || error.type == "LimitExceededException" ||
         error.message.find("attempts") != std::string::npos;
}

} // namespace tessaly::cloud::auth
