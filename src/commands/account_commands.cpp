// The account commands: see account_commands.h.
#include "src/commands/account_commands.h"

#include "src/cloud/api/api.h"
#include "src/cloud/auth/account_state.h"
#include "src/cloud/auth/code_sign_in.h"
#include "src/cloud/auth/hosted_sign_in.h"
#include "src/commands/handler.h"
#include "src/common/log.h"
#include "src/common/strict_json.h"
#include "src/recording/controller/messages.h"

#include <future>

namespace tessaly::commands {
namespace {

const Logger kLog{"brevant_desktop::auth"};
using AuthRef = std::shared_ptr<cloud::auth::AuthState>;
using ApiRef = std::shared_ptr<cloud::api::Api>;

// Shared by the send and resend commands: a failure is written to the log as a warning, then the
// same status goes to null_or_refusal for the reply.
Outcome logged_status(const Status &status) {
  if (!status) kLog.warn("sign-in: {}", status.error().message);
  return null_or_refusal(status);
}

// A missing length becomes JSON null rather than 0, so the page can tell the two apart.
Outcome length_answer(std::optional<std::size_t> length) {
  return length ? Json(*length) : Json(nullptr);
}

// Reads the "auth_time" claim from the ID token of the session in memory. The shared lock is held
// until the return, so a writer cannot replace the session while its token is being decoded. A
// missing session, claims that do not decode to an object and a claim that is not an integer all
// give nothing, which delete_account treats like a sign-in that is too old.
std::optional<std::int64_t> auth_time(cloud::auth::AuthState &state) {
  std::shared_lock lock(state.session_lock);
  if (!state.session) return std::nullopt;
  const auto claims = cloud::auth::decode_jwt_claims(state.session->id_token);
  if (!claims || !claims->is_object()) return std::nullopt;
  const auto found = claims->find("auth_time");
  if (found == claims->end() || !found->is_number_integer()) return std::nullopt;
  // The JSON library keeps large positive integers as unsigned. 9223372036854775808, one past
  // INT64_MAX, would come out of the signed conversion below as a negative time.
  if (found->is_number_unsigned() && found->get<std::uint64_t>() > INT64_MAX) return std::nullopt;
  return found->get<std::int64_t>();
}

// Posts one work e-mail request. A failure is answered with the JSON value that api_error_kind
// derives from the status and body, not through refuse; a success hands the service's body on
// unchanged.
Outcome work_email_call(const cloud::api::Api &api, std::string path, Json body) {
  auto reply = cloud::api::send_api_request(
      api, cloud::api::ApiRequest{.method = cloud::api::HttpMethod::Post,
                                  .path = std::move(path),
                                  .body = std::move(body)});
  if (!reply)
    return tl::unexpected(cloud::api::api_error_kind(reply.error().status, reply.error().body));
  return std::move(reply->body);
}

// The rejection for input that the work e-mail commands turn down themselves, before a request is
// made.
Json error_object(std::string_view code, std::string_view error) {
  Json out = Json::object();
  out["code"] = code;
  out["error"] = error;
  return out;
}

} // namespace

// The descriptors after the body supply its parameters by position, here and in the other
// commands: the first StateOf or Arg fills the first parameter. Reorder both lists together.
void send_sign_in_code(CommandCall call) {
  run_as_task(
      std::move(call),
      [](const AuthRef &auth, const std::string &email) {
        return logged_status(cloud::auth::request_sign_in_code(*auth, email));
      },
      StateOf<cloud::auth::AuthState>{"auth"}, Arg<std::string>{"email"});
}

// Takes no address from the page; whatever the resend needs has to come from the sign-in state.
void resend_sign_in_code(CommandCall call) {
  run_as_task(
      std::move(call),
      [](const AuthRef &auth) { return logged_status(cloud::auth::resend_pending_code(*auth)); },
      StateOf<cloud::auth::AuthState>{"auth"});
}

void sign_in_code_length(CommandCall call) {
  run_as_task(
      std::move(call),
      [](const AuthRef &auth) { return length_answer(cloud::auth::pending_code_length(*auth)); },
      StateOf<cloud::auth::AuthState>{"auth"});
}

// Offers a code found on the clipboard. This is only a convenience, so no pending code, no reader,
// a slow or failed read and text without a code are all answered without a refusal.
void clipboard_sign_in_code(CommandCall call) {
  run_as_task(
      std::move(call),
      [](const AuthRef &auth, const std::shared_ptr<ClipboardText> &clipboard) -> Outcome {
        // Asked first, so the clipboard is left alone unless a code is pending; the length also
        // tells the search below what to look for.
        const auto length = cloud::auth::pending_code_length(*auth);
        if (!length || !clipboard->read) return done();
        // The read may hang on a clipboard that another program holds: it is left to finish
        // on the blocking pool and its result dropped.
        auto read = std::make_shared<std::promise<std::optional<std::string>>>();
        // The pool task shares ownership of the promise, so a read that ends after this body has
        // returned still has somewhere to put its result. Dropping a future obtained from a
        // promise does not wait, unlike one from std::async.
        auto text = read->get_future();
        blocking_pool().spawn([read, reader = clipboard->read] {
          try {
            auto got = reader();
            // A failed read and a clipboard without text both end up as an empty optional.
            read->set_value(got ? std::move(*got) : std::nullopt);
          } catch (...) {
            // Were the exception to leave the task without a value set, the promise would be
            // destroyed unfilled and text.get() would throw a broken-promise error.
            read->set_value(std::nullopt);
          }
        });
        // With the 300 ms limit, a read that takes 200 ms is used and one that takes 400 ms is
        // ignored.
        if (text.wait_for(kClipboardWait) != std::future_status::ready) return done();
        const auto got = text.get();
        if (!got) return done();
        const auto code = cloud::auth::find_sign_in_code(*got, *length);
        return code ? Json(*code) : Json(nullptr);
      },
      StateOf<cloud::auth::AuthState>{"auth"}, StateOf<ClipboardText>{"clipboard"});
}

void verify_sign_in_code(CommandCall call) {
  run_as_task(
      std::move(call),
      [](const AuthRef &auth, const std::string &code) -> Outcome {
        auto user = cloud::auth::confirm_sign_in_code(*auth, code);
        if (!user) return refuse(user.error());
        return Json(std::move(*user));
      },
      StateOf<cloud::auth::AuthState>{"auth"}, Arg<std::string>{"code"});
}

void start_login(CommandCall call) {
  run_as_task(
      std::move(call),
      [](const AuthRef &auth, const std::shared_ptr<cloud::auth::SignInHost> &host) -> Outcome {
        const auto started = cloud::auth::start_hosted_sign_in(*auth, *host, true);
        if (started) return done();
        // Already "Failed to open browser: ..." and logged by the start.
        return refuse(started.error());
      },
      StateOf<cloud::auth::AuthState>{"auth"}, StateOf<cloud::auth::SignInHost>{"signIn"});
}

void sign_out(CommandCall call) {
  run_as_task(
      std::move(call),
      [](const AuthRef &auth) {
        // end_session runs while the capture is being built, on this task, so the session has
        // ended before the reply is given. Only revoking the tokens is left to the pool, and its
        // result does not reach the page.
        runtime_pool().spawn(
            [task = cloud::auth::end_session(*auth)] { cloud::auth::revoke_tokens(task); });
        return done();
      },
      StateOf<cloud::auth::AuthState>{"auth"});
}

void get_auth_state(CommandCall call) {
  run_as_task(
      std::move(call),
      [](const AuthRef &auth) -> Outcome { return Json(cloud::auth::auth_state_answer(*auth)); },
      StateOf<cloud::auth::AuthState>{"auth"});
}

// Deletes the account only for a recent sign-in. The steps depend on their order: check the age,
// get a token, ask the service, and end the local session only after a 2xx answer, so a failed
// request leaves the user signed in and able to retry.
void delete_account(CommandCall call) {
  run_as_task(
      std::move(call),
      [](const AuthRef &auth, const ApiRef &api) -> Outcome {
        const auto now = auth->now();
        // auth_time looks only at the session in memory, so a saved sign-in has to be loaded
        // before it is called.
        cloud::auth::load_saved_sign_in(*auth);
        const auto signed_in_at = auth_time(*auth);
        // The limit itself is already too old: signed in at 1000, a call at 1540 passes (540) and
        // one at 1541 is refused (541).
        if (!signed_in_at || now - *signed_in_at >= kDeleteAccountWindow)
          return refuse("SIGN_IN_AGAIN");
        auto token = cloud::auth::access_token(*auth);
        if (!token) return refuse(token.error());
        cloud::api::HttpRequest request;
        request.method = cloud::api::HttpMethod::Post;
        request.url = api->base_address + "/v1/account/delete";
        request.bearer(*token).time_limit(cloud::api::kApiRequestTimeout);
        const auto response = api->client.send(request);
        constexpr const char *kRetry = "Couldn't delete your account. Try again.";
        if (!response) return refuse(kRetry);
        if (response->status < 200 || response->status > 299) {
          // A body that does not parse becomes JSON null and fails the object test, so an HTML
          // error page gives the retry text, while {"error":"Busy"} gives "Busy". The contains
          // test must stay ahead of the lookup, because reading an absent key of a const object is
          // undefined.
          const auto body = parse_json(response->body).value_or(nullptr);
          if (body.is_object() && body.contains("error") && body["error"].is_string())
            return refuse(body["error"].get<std::string>());
          return refuse(kRetry);
        }
        // Unlike sign_out, this revokes the tokens within the task, so the reply waits for it.
        cloud::auth::revoke_tokens(cloud::auth::end_session(*auth));
        return done();
      },
      StateOf<cloud::auth::AuthState>{"auth"}, StateOf<cloud::api::Api>{"api"});
}

// Does nothing when no Api is registered. The new value is in force before any hook runs, and a
// hook that is absent is skipped.
void apply_cloud_enabled(CommandHost &app, bool enabled) {
  const auto api = app.states().try_state<cloud::api::Api>();
  if (!api) return;
  // The call returns the previous value. Switching off while on returns true, which differs from
  // false, so the change is carried on; a repeated switch-off returns false and stops here, with
  // no second save or event.
  if (cloud::api::set_cloud_enabled(*api, enabled) == enabled) return;
  const Logger cloud{"brevant_desktop::cloud"};
  cloud.info("cloud: {}", enabled ? "enabled" : "disabled");
  const auto hooks = app.states().try_state<CloudSwitchHooks>();
  // A failed save is only logged: the switch keeps its new value and the steps below still run.
  if (hooks && hooks->save_setting)
    if (const auto saved = hooks->save_setting(enabled); !saved)
      cloud.warn("cloud: setting not saved: {}", saved.error().message);
  if (hooks && enabled && hooks->switched_on) hooks->switched_on();
  if (hooks && !enabled && hooks->switched_off) hooks->switched_off();
  // The running recording's cleanup turns local for the rest of the run.
  if (const auto notes = app.states().try_state<recording::NotesTx>(); notes && !enabled)
    (void)notes->sender.send(recording::notes_msg::CloudChanged{});
  if (hooks && hooks->set_tray_mark) hooks->set_tray_mark(enabled);
  (void)app.emit("cloud-changed", Json{{"enabled", enabled}});
}

void get_cloud_enabled(CommandCall call) {
  run_at_once(
      std::move(call),
      [](const ApiRef &api) -> Outcome { return Json(cloud::api::cloud_enabled(*api)); },
      StateOf<cloud::api::Api>{"api"});
}

void set_cloud_enabled(CommandCall call) {
  run_at_once(
      std::move(call),
      [](const std::shared_ptr<CommandHost> &app, bool enabled) {
        apply_cloud_enabled(*app, enabled);
        return done();
      },
      AppHandle{}, Arg<bool>{"enabled"});
}

void send_work_email_code(CommandCall call) {
  run_as_task(
      std::move(call),
      [](const ApiRef &api, const std::string &email) -> Outcome {
        // size() counts bytes, not characters: 254 pass and 255 are refused. Nothing else about
        // the address is checked here.
        if (email.size() > 254)
          return tl::unexpected(error_object("INVALID_EMAIL", "Enter your work email address."));
        return work_email_call(*api, "/v1/user/work-email", Json{{"email", email}});
      },
      StateOf<cloud::api::Api>{"api"}, Arg<std::string>{"email"});
}

void verify_work_email(CommandCall call) {
  run_as_task(
      std::move(call),
      [](const ApiRef &api, const std::string &code) -> Outcome {
        // Only ASCII digits count, so "12345" and "12 456" are refused without a request. The code
        // stays text, which keeps the leading zero of "012345".
        const bool six_digits =
            code.size() == 6 &&
            std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (!six_digits)
          return tl::unexpected(error_object("WRONG_CODE", "That code isn't right."));
        return work_email_call(*api, "/v1/user/work-email/verify", Json{{"code", code}});
      },
      StateOf<cloud::api::Api>{"api"}, Arg<std::string>{"code"});
}

} // namespace tessaly::commands
