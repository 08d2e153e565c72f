// The session against the loopback identity double: when a token is refreshed, that concurrent
// callers share one refresh, what a refusal or a failure does to the session and the store, and
// the account state the front end reads.
#include "src/cloud/auth/account_state.h"
#include "src/cloud/auth/auth_state.h"
#include "src/cloud/auth/token_source.h"
#include "tests/cloud/auth/auth_fixture.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace tessaly::cloud::auth {
namespace {

using tessaly::testing::IdentityDouble;
using tessaly::testing::LogCapture;
using testing::AuthFixture;
using testing::kNow;

const nlohmann::json kClaims = {{"sub", "u-1"}, {"email", "ann@example.com"}, {"name", "Ann"}};

// The margin includes its edge: with 60 seconds left the token is refreshed, with 61 it is used as
// it is. A token that is already past its expiry takes the same path as one about to expire.
TEST(Session, AccessTokenRefreshesWithinSixtySecondsOfExpiry) {
  struct Case {
    std::int64_t left;
    bool refreshes;
  };
  for (const auto c : {Case{60, true}, Case{61, false}, Case{-5, true}}) {
    AuthFixture f;
    // The reply's claims differ from those signed in with, so a refreshed token can't equal the
    // old one and the comparison below shows which of the two was returned.
    f.identity.on(
        "InitiateAuth",
        {IdentityDouble::ok(IdentityDouble::auth_result({{"sub", "u-1"}, {"name", "New"}}))});
    f.sign_in(c.left);
    // Copied before the call, since a refresh replaces the session's tokens. What access_token
    // hands out is the ID token.
    const auto old_token = f.auth->session->id_token;
    const auto token = access_token(*f.auth);
    ASSERT_TRUE(token) << c.left;
    EXPECT_EQ(f.identity.count("InitiateAuth"), c.refreshes ? 1u : 0u) << c.left;
    EXPECT_EQ(*token != old_token, c.refreshes) << c.left;
  }
}

TEST(Session, RefreshSendsTheRefreshTokenAndKeepsItWhenTheReplyHasNone) {
  AuthFixture f;
  // The reply has neither a new refresh token nor a lifetime, so the session must keep the old
  // token and fall back to 3600 seconds.
  f.identity.on("InitiateAuth",
                {IdentityDouble::ok(IdentityDouble::auth_result(kClaims, "", std::nullopt))});
  f.sign_in(10, "refresh-1");
  ASSERT_TRUE(access_token(*f.auth));

  const auto body = f.identity.bodies("InitiateAuth").at(0);
  // Parsing and dumping the expected text takes out its line break and spaces, so only the content
  // is compared.
  EXPECT_EQ(body.dump(),
            nlohmann::json::parse(
                R"({"AuthFlow":"REFRESH_TOKEN_AUTH","ClientId":"abcdefghij0123456789klmno",
                                 "AuthParameters":{"REFRESH_TOKEN":"refresh-1"}})")
                .dump());
  const auto request = f.identity.server().requests_to("/").at(0);
  EXPECT_EQ(request.header("Content-Type"), "application/x-amz-json-1.1");
  EXPECT_EQ(request.header("X-Amz-Target"), "AWSCognitoIdentityProviderService.InitiateAuth");
  EXPECT_EQ(f.auth->session->refresh_token, "refresh-1");
  EXPECT_EQ(f.auth->session->expires_at, kNow + 3600); // no "ExpiresIn"
  EXPECT_EQ(f.keyring->writes(), 0); // same refresh token: the store is not rewritten
}

TEST(Session, ANewRefreshTokenRewritesTheStore) {
  AuthFixture f;
  // 900 differs from the 3600 used when a reply names no lifetime, so the expiry check below
  // proves that the reply's own value is taken.
  f.identity.on("InitiateAuth",
                {IdentityDouble::ok(IdentityDouble::auth_result(kClaims, "refresh-2", 900))});
  f.sign_in(0, "refresh-1");
  ASSERT_TRUE(access_token(*f.auth));
  EXPECT_EQ(f.auth->session->expires_at, kNow + 900);
  // The entry is written whole, with the user from the new ID token beside the new refresh token.
  // If the old refresh token stayed in the store, the next start would restore that one.
  EXPECT_EQ(
      f.saved(),
      R"({"refreshToken":"refresh-2","userId":"u-1","email":"ann@example.com","name":"Ann"})");
}

TEST(Session, TenConcurrentCallersCauseOneRefresh) {
  AuthFixture f;
  auto slow = IdentityDouble::ok(IdentityDouble::auth_result(kClaims, "", 3600));
  slow.delay = std::chrono::milliseconds(200); // lets every caller arrive during the request
  f.identity.on("InitiateAuth", {slow});
  f.sign_in(0);
  // std::launch::async gives the calls threads of their own. Deferred calls would run one after
  // another inside get(), and nothing would overlap.
  std::vector<std::future<Result<std::string>>> calls;
  for (int i = 0; i < 10; ++i)
    calls.push_back(std::async(std::launch::async, [&] { return access_token(*f.auth); }));
  // A set keeps equal tokens once, so a size of 1 at the end means that the ten callers got the
  // same token.
  std::set<std::string> tokens;
  for (auto &call : calls) {
    auto token = call.get();
    ASSERT_TRUE(token) << token.error().message;
    tokens.insert(*token);
  }
  EXPECT_EQ(f.identity.count("InitiateAuth"), 1u);
  EXPECT_EQ(tokens.size(), 1u);
}

// Both refusal types mean that the refresh token will not work again, so the session ends, and
// what is saved must go too or the next start would restore it.
TEST(Session, ARefusedRefreshSignsOutClearsTheStoreAndTellsTheShell) {
  for (const char *type : {"NotAuthorizedException", "UserNotFoundException"}) {
    AuthFixture f;
    LogCapture log;
    f.identity.on("InitiateAuth",
                  {IdentityDouble::refusal(400, type, "Refresh Token has expired")});
    // The store entry and the legacy file are both planted, because clearing only one of them
    // would leave a sign-in behind.
    f.save(R"({"refreshToken":"refresh-1","userId":"u","email":"e","name":"n"})");
    tessaly::testing::write_file(f.dir / "auth_tokens.json", "{}");
    f.sign_in(0);

    const auto token = access_token(*f.auth);
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().message, "Session expired, please sign in again");
    EXPECT_FALSE(f.auth->session);
    EXPECT_FALSE(f.saved());
    EXPECT_FALSE(std::filesystem::exists(f.dir / "auth_tokens.json"));
    // A wait of zero seconds only asks whether the signal is already set. It must be by the time
    // access_token returns.
    EXPECT_TRUE(f.auth->signed_out->wait_for(std::chrono::seconds(0)));
    EXPECT_TRUE(log.contains("auth: refresh refused, signed out"));
    // The session is gone now, so a second call no longer speaks of an expired session but gives
    // the plain signed-out answer.
    const auto after = access_token_source(f.auth)().error();
    EXPECT_EQ(after.why, cloud::api::TokenUnavailable::Why::SignedOut);
    EXPECT_EQ(after.text, "Not authenticated");
  }
}

TEST(Session, TheTokenSourceNamesWhyWithTheSignInStatesText) {
  using Why = cloud::api::TokenUnavailable::Why;
  struct Case {
    tessaly::testing::ScriptedReply refresh;
    std::string refresh_token;
    Why why;
    std::string text;
  };
  // SignedOut means that only a new sign-in helps, NotNow that a later call may succeed. The last
  // row has no refresh token to send, so its scripted reply plays no part and the text comes from
  // the session's own check.
  const std::vector<Case> cases = {
      {IdentityDouble::refusal(400, "NotAuthorizedException"), "refresh-1", Why::SignedOut,
       "Session expired, please sign in again"},
      {IdentityDouble::refusal(400, "UserNotFoundException"), "refresh-1", Why::SignedOut,
       "Session expired, please sign in again"},
      {IdentityDouble::refusal(500, "InternalErrorException"), "refresh-1", Why::NotNow,
       "Refresh failed"},
      {IdentityDouble::ok({{"AuthenticationResult", {{"IdToken", "x"}}}}), "refresh-1", Why::NotNow,
       "Refresh failed (no tokens)"},
      {IdentityDouble::refusal(500, "Unused"), "", Why::SignedOut, "No refresh token available"},
  };
  for (const auto &c : cases) {
    AuthFixture f;
    f.identity.on("InitiateAuth", {c.refresh});
    f.sign_in(0, c.refresh_token);
    const auto token = access_token_source(f.auth)();
    ASSERT_FALSE(token) << c.text;
    EXPECT_EQ(token.error().why, c.why) << c.text;
    EXPECT_EQ(token.error().text, c.text);
  }
  // Nothing is saved and nobody signed in, so the source answers without a session to refresh.
  AuthFixture nobody;
  const auto token = access_token_source(nobody.auth)();
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().why, Why::SignedOut);
  EXPECT_EQ(token.error().text, "Not authenticated");
}

TEST(Session, OtherRefreshFailuresKeepTheSession) {
  // The first failure has status 400, like the refusals that sign the user out. The error type
  // decides, not the status, so being throttled must not cost the user the session.
  const std::vector<tessaly::testing::ScriptedReply> failures = {
      IdentityDouble::refusal(400, "TooManyRequestsException"),
      IdentityDouble::refusal(500, "InternalErrorException"),
      [] {
        tessaly::testing::ScriptedReply dropped;
        dropped.drop = true;
        return dropped;
      }(),
  };
  for (const auto &failure : failures) {
    AuthFixture f;
    LogCapture log;
    f.identity.on("InitiateAuth", {failure});
    f.sign_in(0);
    const auto token = access_token(*f.auth);
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().message, "Refresh failed");
    EXPECT_TRUE(f.auth->session);
    EXPECT_TRUE(log.contains("auth: refresh failed, keeping the session"));
    EXPECT_FALSE(f.auth->signed_out->wait_for(std::chrono::seconds(0)));
    // The session is still held and still due, so asking again ends in NotNow and not in
    // SignedOut.
    const auto again = access_token_source(f.auth)().error();
    EXPECT_EQ(again.why, cloud::api::TokenUnavailable::Why::NotNow);
    EXPECT_EQ(again.text, "Refresh failed");
  }
}

TEST(Session, AReplyWithoutTokensKeepsTheSession) {
  AuthFixture f;
  // A successful status with only an ID token in the result. The reply counts as a failed refresh,
  // and its "x" must not replace the session's token.
  f.identity.on("InitiateAuth",
                {IdentityDouble::ok({{"AuthenticationResult", {{"IdToken", "x"}}}})});
  f.sign_in(0);
  EXPECT_EQ(access_token(*f.auth).error().message, "Refresh failed (no tokens)");
  EXPECT_TRUE(f.auth->session);
}

TEST(Session, AnEmptyRefreshTokenWorksUntilARefreshIsDue) {
  AuthFixture f;
  // 120 seconds are outside the 60 second margin, so the missing refresh token isn't noticed yet.
  f.sign_in(120, "");
  EXPECT_TRUE(access_token(*f.auth));
  // Moving the clock by 100 leaves 20 seconds, inside the margin. With nothing to refresh with,
  // the session ends and the shell is told, without a request being sent.
  f.clock->store(kNow + 100);
  EXPECT_EQ(access_token(*f.auth).error().message, "No refresh token available");
  EXPECT_FALSE(f.auth->session);
  EXPECT_TRUE(f.auth->signed_out->wait_for(std::chrono::seconds(0)));
  EXPECT_EQ(f.identity.count("InitiateAuth"), 0u);
}

// Whichever way the reply turns out, a refresh that ends after the sign-out must not bring the
// session or the store's entry back.
TEST(Session, SignOutDuringARefreshWins) {
  for (const bool succeeds : {true, false}) {
    AuthFixture f;
    auto reply = succeeds ? IdentityDouble::ok(IdentityDouble::auth_result(kClaims, "r2"))
                          : IdentityDouble::refusal(500, "InternalErrorException");
    // The delay holds the reply back long enough for end_session to run while the refresh is still
    // waiting for it.
    reply.delay = std::chrono::milliseconds(300);
    f.identity.on("InitiateAuth", {reply});
    f.sign_in(0);
    auto refresh = std::async(std::launch::async, [&] { return access_token(*f.auth); });
    // Waiting until the server has the request makes sure that the refresh is under way. Signing
    // out earlier could leave the caller without a session, and the test would miss the case it is
    // for.
    while (f.identity.server().requests_to("/").empty())
      std::this_thread::yield();
    end_session(*f.auth);
    const auto token = refresh.get();
    ASSERT_FALSE(token);
    // Tokens that arrive after the sign-out are thrown away and the caller hears that nobody is
    // signed in. A failed reply is reported as the failure it was.
    EXPECT_EQ(token.error().message, succeeds ? "Not authenticated" : "Refresh failed");
    EXPECT_FALSE(f.auth->session);
    // The successful reply carries a new refresh token, "r2", which would normally be written to
    // the store. Here it must not be.
    EXPECT_FALSE(f.saved());
  }
}

TEST(Session, RefreshIfExpiringUsesAFiveMinuteMargin) {
  struct Case {
    std::int64_t left;
    bool refreshes;
  };
  // With 300 seconds left a refresh is due, with 301 it isn't. This is wider than the 60 seconds
  // of access_token, so a regular check renews the token before a caller has to wait for it.
  for (const auto c : {Case{300, true}, Case{301, false}}) {
    AuthFixture f;
    f.identity.on("InitiateAuth", {IdentityDouble::ok(IdentityDouble::auth_result(kClaims))});
    f.sign_in(c.left);
    const auto outcome = refresh_if_expiring(*f.auth, kNow);
    // The outcome is empty when no refresh was due, which keeps "nothing to do" apart from a
    // refresh that succeeded or failed.
    EXPECT_EQ(outcome.has_value(), c.refreshes) << c.left;
    EXPECT_EQ(f.identity.count("InitiateAuth"), c.refreshes ? 1u : 0u);
  }
  AuthFixture signed_out;
  // The store is empty, so the load leaves no session, and the check must come back empty without
  // a request.
  load_saved_sign_in(*signed_out.auth);
  EXPECT_FALSE(refresh_if_expiring(*signed_out.auth, kNow));
  EXPECT_EQ(signed_out.identity.count("InitiateAuth"), 0u);
}

TEST(Session, ARestoredSessionRefreshesAtFirstUseAndShowsTheStoredUserUntilThen) {
  AuthFixture f;
  f.save(
      R"({"refreshToken":"refresh-9","userId":"u-9","email":"bo@example.com","name":"Bo \"B\" Ø"})");
  // No load is called before this: asking for the account state reads the saved sign-in itself,
  // which is why sign_in_ready is set afterwards. There is no ID token yet, so the user comes from
  // the store's entry and emailAccount stays false.
  EXPECT_EQ(
      auth_state_answer(*f.auth),
      R"({"authenticated":true,"user":{"userId":"u-9","email":"bo@example.com","name":"Bo \"B\" Ø"},"emailAccount":false})");
  EXPECT_TRUE(f.auth->sign_in_ready->wait_for(std::chrono::seconds(0)));
  f.identity.on("InitiateAuth", {IdentityDouble::ok(IdentityDouble::auth_result(kClaims))});
  ASSERT_TRUE(access_token(*f.auth));
  EXPECT_EQ(f.identity.bodies("InitiateAuth").at(0)["AuthParameters"]["REFRESH_TOKEN"],
            "refresh-9");
  // After the refresh the user comes from the new ID token, here a different one from the stored
  // user, and emailAccount can be told from its claims.
  EXPECT_EQ(
      auth_state_answer(*f.auth),
      R"({"authenticated":true,"user":{"userId":"u-1","email":"ann@example.com","name":"Ann"},"emailAccount":true})");
}

TEST(Session, AccountStateAnswers) {
  AuthFixture f;
  EXPECT_EQ(auth_state_answer(*f.auth), R"({"authenticated":false})");
  EXPECT_EQ(std::string(R"({"authenticated":false})").size(), 23u);
  // The identities claim marks a sign-in through another provider, so emailAccount is false
  // although the user has an email. The name falls back to cognito:username.
  f.sign_in(3600, "r",
            {{"sub", "g-1"},
             {"email", "g@example.com"},
             {"cognito:username", "google_1"},
             {"identities", nlohmann::json::array({{{"providerName", "Google"}}})}});
  EXPECT_EQ(
      auth_state_answer(*f.auth),
      R"({"authenticated":true,"user":{"userId":"g-1","email":"g@example.com","name":"google_1"},"emailAccount":false})");
  {
    // session_lock guards the session. The inner braces release it before the next answer has to
    // read the session.
    std::unique_lock lock(f.auth->session_lock);
    f.auth->session->id_token = "not-a-token";
  }
  // A session is held, but its ID token can't be decoded, and the answer is then the same as with
  // no session.
  EXPECT_EQ(auth_state_answer(*f.auth), R"({"authenticated":false})");
}

TEST(Session, InstallSessionRefusesAnUndecodableIdTokenAndChangesNothing) {
  AuthFixture f;
  f.sign_in(3600, "old");
  const auto before = *f.auth->session;
  // "a.b" has two parts where three are needed. The token is decoded before anything is changed,
  // so the old session, the store and the new_sign_in signal stay as they were.
  const auto installed = install_session(*f.auth, AuthTokens{"a.b", "x", "new", kNow + 10});
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().message, "Invalid token format");
  EXPECT_EQ(*f.auth->session, before);
  EXPECT_FALSE(f.saved());
  EXPECT_FALSE(f.auth->new_sign_in->wait_for(std::chrono::seconds(0)));
}

TEST(Session, EndSessionWhileSignedOutStillClearsTheStoreAndRevokesNothing) {
  AuthFixture f;
  // Neither this entry nor the "[]" file holds a usable sign-in, so no session comes from them.
  // They still have to be removed.
  f.save(R"({"refreshToken":"","userId":"","email":"","name":""})");
  tessaly::testing::write_file(f.dir / "auth_tokens.json", "[]");
  const auto task = end_session(*f.auth);
  EXPECT_FALSE(f.saved());
  EXPECT_FALSE(std::filesystem::exists(f.dir / "auth_tokens.json"));
  // The task names the revoke address even when signed out. The empty refresh token is what tells
  // the caller that there is nothing to revoke.
  EXPECT_EQ(task.revoke_url, f.identity.hosted_base() + "/oauth2/revoke");
  EXPECT_FALSE(task.refresh_token);
}

TEST(Session, ACallBeforeTheLoadFinishesSeesTheRestoredSession) {
  AuthFixture f;
  f.save(R"({"refreshToken":"refresh-9","userId":"u-9","email":"e","name":"n"})");
  f.identity.on("InitiateAuth", {IdentityDouble::ok(IdentityDouble::auth_result(kClaims))});
  // Nothing has loaded the saved sign-in yet, so the four calls race to do it. A call that went
  // ahead without the load would find no session and fail, and separate refreshes would show in
  // the count of requests.
  std::vector<std::future<Result<std::string>>> calls;
  for (int i = 0; i < 4; ++i)
    calls.push_back(std::async(std::launch::async, [&] { return access_token(*f.auth); }));
  for (auto &call : calls)
    EXPECT_TRUE(call.get());
  EXPECT_EQ(f.identity.count("InitiateAuth"), 1u);
}

TEST(Session, KnownSignedOutOnlyWhenTheSavedSignInIsReadAndNoSessionIsHeld) {
  AuthFixture f;
  EXPECT_FALSE(known_signed_out(*f.auth)) << "the saved sign-in has not been read yet";
  load_saved_sign_in(*f.auth);
  EXPECT_TRUE(known_signed_out(*f.auth));
  {
    // A sign-in or refresh under way: not known, and the test does not wait for it.
    std::unique_lock writing(f.auth->session_lock);
    // This thread holds the lock itself, so known_signed_out can't wait for it and must only try.
    // No session is held here, but when the lock can't be had the answer is false, since false
    // means "not known" and not "signed in".
    EXPECT_FALSE(known_signed_out(*f.auth));
  }
  f.sign_in(3600);
  EXPECT_FALSE(known_signed_out(*f.auth));
}

} // namespace
} // namespace tessaly::cloud::auth
