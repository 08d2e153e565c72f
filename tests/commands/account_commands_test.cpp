// The account commands through the dispatcher, over the sign-in state wired to the loopback
// identity double and a loopback cloud: answers and rejections as the page sees them, the
// Cloud switch's single set of effects, the work e-mail's local checks, account deletion's
// recency rule, and a log that never holds a token.
#include "src/cloud/api/api.h"
#include "src/cloud/auth/hosted_sign_in.h"
#include "src/cloud/auth/token_source.h"
#include "src/commands/account_commands.h"
#include "src/commands/dispatch.h"
#include "src/platform/fake/fake_clipboard.h"
#include "src/platform/fake/fake_credential_store.h"
#include "src/recording/controller/messages.h"
#include "tests/commands/fixture.h"
#include "tests/support/identity_double.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace tessaly::commands {
namespace {

using tessaly::testing::IdentityDouble;
using tessaly::testing::LogCapture;
using tessaly::testing::ScriptedReply;
using tessaly::testing::TestHttpServer;

// The fixed time that auth->now returns, in seconds. Token expiry and auth_time in the tests are
// set relative to it, so limits can be checked to the second.
constexpr std::int64_t kNow = 1'800'000'000;

ScriptedReply json_reply(const Json &body, int status = 200) {
  ScriptedReply reply;
  reply.status = status;
  reply.body = body.dump();
  return reply;
}

class AccountCommands : public ::testing::Test {
protected:
  // Builds the state the commands look up in the host. The sign-in state comes first because the
  // cloud client's token source is made from it.
  void SetUp() override {
    auth = cloud::auth::new_auth_state(
        dir.path(), cloud::auth::credential_manager_store(keyring),
        cloud::auth::IdentityConfig{.endpoint = identity.endpoint(),
                                    .hosted_base = identity.hosted_base(),
                                    .client_id = "abcdefghij0123456789klmno",
                                    .redirect_uri = "https://web.example/in"});
    auth->now = [] { return kNow; };
    auto made = cloud::api::new_api_at(cloud.base_url(), "");
    ASSERT_TRUE(made);
    api = std::make_shared<cloud::api::Api>(std::move(*made));
    // Cloud requests take their token from the same sign-in state, so a session placed there by
    // sign_in() is the one they are sent with.
    api->access_token = cloud::auth::access_token_source(auth);
    host->states().manage(auth);
    host->states().manage(api);
    // The function holds its own reference to the fake clipboard, which lets a test change the
    // contents or count the reads after the command state has been set up.
    host->states().manage(std::make_shared<ClipboardText>(
        ClipboardText{[clipboard = clipboard] { return clipboard->read_text(); }}));
    host->states().manage(std::make_shared<cloud::auth::SignInHost>(cloud::auth::SignInHost{
        .emit = {},
        .open_browser = [this](const std::string &, auto) { return browser; },
        .focus_main = {},
        .spawn = {},
    }));
  }

  // Sends the command through the real dispatcher and waits for its answer. A missing answer
  // becomes a failed Answer with its own text, so the test fails on a comparison and doesn't read
  // an empty result.
  Answer call(const std::string &name, const Json &arguments = Json::object()) {
    auto test = testing::make_call(name, arguments, host);
    dispatch_command(std::move(test.call));
    auto answer = test.slot->wait();
    return answer ? *answer : Answer{false, "(no answer)"};
  }

  void sign_in(const Json &claims, std::int64_t left = 3600) {
    // The saved sign-in is loaded before the session is set, so the tokens below are the ones that
    // stand. The session is written under its lock, as other threads may use the same state.
    cloud::auth::load_saved_sign_in(*auth);
    std::unique_lock lock(auth->session_lock);
    // The expiry is kNow plus the given seconds, by default an hour ahead of the fixed clock.
    auth->session = cloud::auth::AuthTokens{IdentityDouble::id_token(claims), "access",
                                            "refresh-tok", kNow + left};
  }

  // Members are destroyed in reverse order, so the two servers and the folder declared here go
  // after the fixture's pointers to the state that uses them.
  IdentityDouble identity;
  TestHttpServer cloud;
  tessaly::testing::TempDir dir;
  std::shared_ptr<platform::fake::FakeCredentialStore> keyring =
      std::make_shared<platform::fake::FakeCredentialStore>();
  std::shared_ptr<cloud::auth::AuthState> auth;
  std::shared_ptr<cloud::api::Api> api;
  std::shared_ptr<testing::FakeHost> host = std::make_shared<testing::FakeHost>();
  std::shared_ptr<platform::fake::FakeClipboard> clipboard =
      std::make_shared<platform::fake::FakeClipboard>();
  // Starts out as success; a test assigns a failure to make opening the browser fail.
  Status browser;
};

TEST_F(AccountCommands, EmailCodeSignInFromTheFrontEnd) {
  LogCapture log;
  // While no code has been asked for there is no length to report, and the answer is null and not
  // an error.
  EXPECT_EQ(call("sign_in_code_length").json, "null");
  clipboard->hold(std::optional<std::string>("Your code: 12345678"));
  EXPECT_EQ(call("clipboard_sign_in_code").json, "null");
  EXPECT_EQ(clipboard->reads, 0); // nothing waiting: the clipboard is not read

  Answer refused = call("resend_sign_in_code");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.json, R"("No code waiting")");
  EXPECT_TRUE(log.contains("sign-in: No code waiting"));

  // From here on a code is waiting: the reply to the first request carries a challenge and the
  // session that goes with it.
  identity.on("InitiateAuth",
              {IdentityDouble::ok({{"ChallengeName", "EMAIL_OTP"}, {"Session", "s"}})});
  EXPECT_EQ(call("send_sign_in_code", {{"email", "ann@example.com"}}).json, "null");
  EXPECT_EQ(call("sign_in_code_length").json, "8");
  // The text still on the clipboard is "Your code: 12345678"; the command gives back only the run
  // of eight digits, the length reported just before.
  EXPECT_EQ(call("clipboard_sign_in_code").json, R"("12345678")");
  // Two runs of the right length leave it open which one is the code, so none is offered.
  clipboard->hold(std::optional<std::string>("12345678 87654321"));
  EXPECT_EQ(call("clipboard_sign_in_code").json, "null");
  // A clipboard that can't be read counts as holding no code; the page gets null and no error.
  clipboard->hold(fail("clipboard held by another program"));
  EXPECT_EQ(call("clipboard_sign_in_code").json, "null");

  identity.on("RespondToAuthChallenge",
              {IdentityDouble::ok(IdentityDouble::auth_result(
                  {{"sub", "u-1"}, {"email", "ann@example.com"}, {"name", "Ann"}}, "r-1"))});
  // A right code ends the wait and puts the signed-in user in place, whose details come from the
  // claims in the identity reply.
  const Answer verified = call("verify_sign_in_code", {{"code", "12345678"}});
  ASSERT_TRUE(verified.ok) << verified.json;
  EXPECT_EQ(Json::parse(verified.json),
            R"({"userId":"u-1","email":"ann@example.com","name":"Ann"})");
  EXPECT_EQ(
      Json::parse(call("get_auth_state").json),
      R"({"authenticated":true,"user":{"userId":"u-1","email":"ann@example.com","name":"Ann"},"emailAccount":true})");

  EXPECT_FALSE(call("send_sign_in_code").ok); // no "email": refused before a request
  // Still the single request made for the first e-mail address, which shows that the call without
  // one was refused locally.
  EXPECT_EQ(identity.count("InitiateAuth"), 1u);
}

TEST_F(AccountCommands, StartLoginOpensTheBrowserOrSaysWhyNot) {
  EXPECT_EQ(call("start_login").json, "null");
  browser = fail("no browser");
  LogCapture log;
  const Answer failed = call("start_login");
  EXPECT_FALSE(failed.ok);
  // This failure is an object with a kind beside the message, unlike the plain text that
  // resend_sign_in_code gives, so the page can tell the cause without reading the words.
  EXPECT_EQ(Json::parse(failed.json),
            (Json{{"kind", "browser"}, {"message", "Failed to open browser: no browser"}}));
  EXPECT_TRUE(log.contains("sign-in: Failed to open browser: no browser"));
}

TEST_F(AccountCommands, SignOutAnswersAtOnceAndRevokesInTheBackground) {
  LogCapture log;
  // The reply has to be in place before the sign-out, because the revocation starts on its own
  // after the command has answered.
  identity.server().reply("POST", "/oauth2/revoke", json_reply({}));
  sign_in({{"sub", "u"}});
  EXPECT_EQ(call("sign_out").json, "null");
  EXPECT_EQ(call("get_auth_state").json, Json(R"({"authenticated":false})").dump());
  // Polls for up to 200 x 10 ms, about two seconds, and stops as soon as the log line appears. The
  // checks below depend on the revocation having finished.
  for (int i = 0; i < 200 && !log.contains("refresh token(s) revoked"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10)); // the detached revocation
  EXPECT_TRUE(log.contains("auth: sign-out, 1 refresh token(s) revoked"));
  // The request has to carry the refresh token for the revocation to work, while the log may give
  // only the number of tokens.
  EXPECT_EQ(identity.server().requests_to("/oauth2/revoke").at(0).body,
            "token=refresh-tok&client_id=abcdefghij0123456789klmno");
  EXPECT_FALSE(log.contains("refresh-tok")) << log.all();
}

TEST_F(AccountCommands, DeleteAccountNeedsARecentSignIn) {
  struct Case {
    Json auth_time;
    bool sends;
  };
  // The limit is 540 seconds, nine minutes, and is inclusive: 540 passes and 541 doesn't. An
  // auth_time given as text or as a fraction is refused although the text holds the current time,
  // and the null case leaves the claim out altogether.
  const std::vector<Case> cases = {
      {kNow - 540, true}, {kNow - 541, false}, {"1800000000", false},
      {1.5, false},       {nullptr, false},
  };
  cloud.reply("POST", "/v1/account/delete", json_reply({}));
  identity.server().reply("POST", "/oauth2/revoke", json_reply({}));
  for (const auto &c : cases) {
    // The server keeps its requests across rounds, so they are cleared for the count below to
    // cover this case alone.
    cloud.clear_requests();
    Json claims = {{"sub", "u"}};
    if (!c.auth_time.is_null()) claims["auth_time"] = c.auth_time;
    // Signs in anew for each case, since a deletion that succeeds takes the session away.
    sign_in(claims);
    const Answer answer = call("delete_account");
    EXPECT_EQ(answer.ok, c.sends) << c.auth_time << answer.json;
    EXPECT_EQ(cloud.requests_to("/v1/account/delete").size(), c.sends ? 1u : 0u);
    if (c.sends) {
      // A deleted account leaves no session behind, while a refused case never reaches the cloud
      // and only asks for a new sign-in.
      EXPECT_FALSE(auth->session);
    } else {
      EXPECT_EQ(answer.json, R"("SIGN_IN_AGAIN")");
    }
  }
  // No session at all gives the same answer as one that is too old, so the page has one case to
  // handle.
  auth->session.reset();
  EXPECT_EQ(call("delete_account").json, R"("SIGN_IN_AGAIN")");
}

TEST_F(AccountCommands, DeleteAccountRefusalsKeepTheSignIn) {
  struct Case {
    ScriptedReply reply;
    std::string answer;
  };
  ScriptedReply html;
  html.status = 500;
  html.body = "<html>down</html>";
  // Only a 403 whose body can be read passes its text on to the user. The HTML page and the body
  // nested 200 levels deep both fall back to the general message, even though the second one
  // starts with a readable error.
  const std::vector<Case> cases = {
      {json_reply({{"error", "Cancel your plan first"}}, 403), R"("Cancel your plan first")"},
      {html, R"("Couldn't delete your account. Try again.")"},
      {[] {
         ScriptedReply deep; // past the JSON nesting limit: not read as a refusal's text
         deep.status = 403;
         deep.body = R"({"error":"Cancel your plan first","d":)" + std::string(200, '[') +
                     std::string(200, ']') + "}";
         return deep;
       }(),
       R"("Couldn't delete your account. Try again.")"},
  };
  for (const auto &c : cases) {
    cloud.reply("POST", "/v1/account/delete", c.reply);
    sign_in({{"sub", "u"}, {"auth_time", kNow}});
    EXPECT_EQ(call("delete_account").json, c.answer);
    // A refusal by the server must not sign the user out, as the account still exists.
    EXPECT_TRUE(auth->session);
  }
  // The deletion is sent with the ID token and not with the access token. Request 0 belongs to the
  // first round and the session to the last; they match because each round signs in with the same
  // claims.
  EXPECT_EQ(cloud.requests_to("/v1/account/delete").at(0).header("Authorization"),
            "Bearer " + auth->session->id_token);
}

TEST_F(AccountCommands, TheCloudSwitchChangesOnceAndEverywhere) {
  std::vector<bool> saved, marks;
  int on = 0, off = 0;
  // The hooks refer to locals of this test, so they may be called only while its body runs.
  host->states().manage(std::make_shared<CloudSwitchHooks>(CloudSwitchHooks{
      .save_setting = [&](bool enabled) -> Status {
        saved.push_back(enabled);
        // Saving fails on purpose. The switch still has to change and tell the others, with the
        // failure going to the log only.
        return fail("read-only file");
      },
      .switched_on = [&] { ++on; },
      .switched_off = [&] { ++off; },
      .set_tray_mark = [&](bool enabled) { marks.push_back(enabled); },
  }));
  auto [notes_tx, notes_rx] = make_channel<recording::NotesMsg>();
  host->states().emplace<recording::NotesTx>(recording::NotesTx{.sender = notes_tx});
  LogCapture log;
  EXPECT_EQ(testing::dispatch_now("get_cloud_enabled", "{}", host).json, "false");
  // The switch is already off, so this call succeeds but changes nothing: no event here, and no
  // extra entry in the lists of saved values and tray marks below.
  EXPECT_EQ(testing::dispatch_now("set_cloud_enabled", R"({"enabled":false})", host).json, "null");
  EXPECT_TRUE(host->events.empty());
  testing::dispatch_now("set_cloud_enabled", R"({"enabled":true})", host);
  testing::dispatch_now("set_cloud_enabled", R"({"enabled":false})", host);
  // Text isn't taken for a boolean; the call is refused and the switch stays off.
  EXPECT_FALSE(testing::dispatch_now("set_cloud_enabled", R"({"enabled":"true"})", host).ok);
  EXPECT_EQ(testing::dispatch_now("get_cloud_enabled", "{}", host).json, "false");

  // Three valid calls and one refused call were made, but only the two that changed the value were
  // saved, in the order they happened.
  EXPECT_EQ(saved, (std::vector<bool>{true, false}));
  EXPECT_EQ(marks, (std::vector<bool>{true, false}));
  EXPECT_EQ(on, 1);
  EXPECT_EQ(off, 1);
  auto told = notes_rx.try_recv(); // only the switch going off tells the recording
  ASSERT_TRUE(told);
  EXPECT_TRUE(std::holds_alternative<recording::notes_msg::CloudChanged>(*told));
  // One message in all: neither switching on nor the repeated switching off may send one.
  EXPECT_FALSE(notes_rx.try_recv());
  ASSERT_EQ(host->events.size(), 2u);
  EXPECT_EQ(host->events[0].event, "cloud-changed");
  EXPECT_EQ(host->events[0].payload, Json({{"enabled", true}}));
  EXPECT_EQ(host->events[1].payload, Json({{"enabled", false}}));
  // Once for each change, which shows that the first failure didn't keep the second save from
  // being tried.
  EXPECT_EQ(log.count("cloud: setting not saved: read-only file"), 2u);
  EXPECT_TRUE(log.contains("cloud: enabled") && log.contains("cloud: disabled"));
}

TEST_F(AccountCommands, WorkEmail) {
  struct Case {
    std::string command;
    Json arguments;
    std::optional<ScriptedReply> reply; // none: refused before any request
    bool ok;
    Json answer;
  };
  // The first three cases fail the local checks. " 12345" has six characters but only five digits,
  // so a code has to be six digits and the space isn't trimmed away. In the others the cloud
  // decides: a 400 body is passed on whole with its extra field, while a 401 and a 502 are turned
  // into codes of the app's own.
  const std::vector<Case> cases = {
      {"send_work_email_code",
       {{"email", std::string(255, 'a')}},
       std::nullopt,
       false,
       {{"code", "INVALID_EMAIL"}, {"error", "Enter your work email address."}}},
      {"verify_work_email",
       {{"code", "12345"}},
       std::nullopt,
       false,
       {{"code", "WRONG_CODE"}, {"error", "That code isn't right."}}},
      {"verify_work_email",
       {{"code", " 12345"}},
       std::nullopt,
       false,
       {{"code", "WRONG_CODE"}, {"error", "That code isn't right."}}},
      {"send_work_email_code",
       {{"email", " Ann@Work.example"}},
       json_reply({{"sent", true}}),
       true,
       {{"sent", true}}},
      {"verify_work_email",
       {{"code", "012345"}},
       json_reply({{"code", "EXPIRED"}, {"x", 1}}, 400),
       false,
       {{"code", "EXPIRED"}, {"x", 1}}},
      {"verify_work_email",
       {{"code", "012345"}},
       json_reply({}, 401),
       false,
       {{"code", "signedOut"}}},
      {"verify_work_email", {{"code", "012345"}}, json_reply({}, 502), false, {{"code", "server"}}},
  };
  sign_in({{"sub", "u"}});
  for (const auto &c : cases) {
    // Several cases share a path, so earlier requests are cleared before this one is counted.
    cloud.clear_requests();
    const std::string path =
        c.command == "send_work_email_code" ? "/v1/user/work-email" : "/v1/user/work-email/verify";
    if (c.reply) cloud.reply("POST", path, *c.reply);
    const Answer answer = call(c.command, c.arguments);
    EXPECT_EQ(answer.ok, c.ok) << answer.json;
    EXPECT_EQ(Json::parse(answer.json), c.answer) << c.arguments;
    // The count tells the two kinds of refusal apart: no request for a local one, exactly one
    // where the cloud gave the answer.
    EXPECT_EQ(cloud.requests_to(path).size(), c.reply ? 1u : 0u);
    if (c.reply) {
      // The body equals the arguments as given, so the e-mail address goes out with its leading
      // space and its capitals unchanged.
      EXPECT_EQ(Json::parse(cloud.requests_to(path).at(0).body), c.arguments);
    }
  }
  // The code itself would pass the local check, so the missing session decides, with the same
  // answer as a 401 from the cloud.
  auth->session.reset();
  EXPECT_EQ(Json::parse(call("verify_work_email", {{"code", "012345"}}).json),
            Json({{"code", "signedOut"}}));
}

} // namespace
} // namespace tessaly::commands
