// The hosted sign-in with PKCE against the identity double's hosted pages: the authorization
// address, the callbacks that are acted on and the ones that change nothing, the token exchange
// and its events, and the revocation at sign-out.
#include "src/cloud/auth/hosted_sign_in.h"
#include "src/common/percent_encoding.h"
#include "tests/cloud/auth/auth_fixture.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <regex>

namespace tessaly::cloud::auth {
namespace {

using tessaly::testing::IdentityDouble;
using tessaly::testing::LogCapture;
using tessaly::testing::ScriptedReply;
using testing::AuthFixture;
using testing::kNow;

const nlohmann::json kClaims = {{"sub", "g-1"}, {"email", "ann@example.com"}, {"name", "Ann"}};

// Stands in for the application around the sign-in and records what it is asked to do. The
// functions made by host() capture this object's address, so it must outlive them and must not be
// moved or copied while they are in use.
struct Host {
  std::vector<std::pair<std::string, nlohmann::json>> events;
  std::vector<std::string> opened;
  std::function<void(const Error &)> browser_failed; // the last start's
  int focused = 0;
  // Each call builds a new SignInHost, but they all write into the same records, so one test can
  // pass several and read the combined result.
  SignInHost host() {
    return SignInHost{
        .emit = [this](std::string_view name,
                       const nlohmann::json &payload) { events.emplace_back(name, payload); },
        .open_browser =
            [this](const std::string &url, std::function<void(const Error &)> failed) {
              opened.push_back(url);
              // The opener reports success at once and keeps the failure function. A test can call
              // it later to play a browser that fails after the start has returned.
              browser_failed = std::move(failed);
              return Status{};
            },
        .focus_main = [this] { ++focused; },
        .spawn = [](std::function<void()> task) { task(); }, // inline: the test sees the end
    };
  }
};

ScriptedReply token_reply(const nlohmann::json &body, int status = 200) {
  ScriptedReply reply;
  reply.status = status;
  reply.body = body.dump();
  return reply;
}

// Returns an empty string when no sign-in is pending, which the tests also use to check that one
// was consumed. A new start changes the value, so read it at the moment it is needed.
std::string pending_state(const AuthFixture &f) {
  std::shared_lock lock(f.auth->pending_login_lock);
  return f.auth->pending_login ? f.auth->pending_login->state : "";
}

TEST(Pkce, TheWorkedExampleOfTheStandardHolds) {
  // RFC 7636 appendix B: the verifier's 32 octets, their encoding, and its S256 challenge.
  const unsigned char octets[] = {116, 24,  223, 180, 151, 153, 224, 37,  79,  250, 96,
                                  125, 216, 173, 187, 186, 22,  212, 37,  77,  105, 214,
                                  191, 240, 91,  88,  5,   88,  83,  132, 141, 121};
  // The length is passed explicitly because the octets are binary data without a terminator. 32
  // octets are 256 bits, which take 43 characters at six bits each, with no padding added.
  const auto verifier =
      base64url_encode(std::string_view(reinterpret_cast<const char *>(octets), sizeof octets));
  EXPECT_EQ(verifier, "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
  // The challenge is the base64url form of the SHA-256 hash of the verifier's text, not of the
  // octets behind it.
  EXPECT_EQ(pkce_challenge(verifier), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(HostedSignIn, TheAuthorizationAddress) {
  AuthFixture f;
  const auto address = begin_hosted_sign_in(*f.auth, true);
  PendingLogin pending;
  {
    // Copied under the lock, so the checks below need not hold it.
    std::shared_lock lock(f.auth->pending_login_lock);
    pending = *f.auth->pending_login;
  }
  const std::regex alphabet("[A-Za-z0-9_-]+");
  // The lengths reveal the amount of data encoded: 43 characters stand for 32 octets, and 22 for
  // 16, since 128 bits need 22 groups of six.
  EXPECT_EQ(pending.code_verifier.size(), 43u);
  EXPECT_EQ(pending.state.size(), 22u);
  EXPECT_TRUE(std::regex_match(pending.code_verifier, alphabet));
  EXPECT_TRUE(std::regex_match(pending.state, alphabet));
  // The address carries the challenge but not the verifier, which stays in the pending sign-in
  // until the exchange. The spaces in the scope become plus signs, while the redirect address is
  // percent-encoded.
  EXPECT_EQ(address, f.identity.hosted_base() +
                         "/oauth2/authorize?response_type=code&client_id=abcdefghij0123456789klmno"
                         "&redirect_uri=https%3A%2F%2Fweb.example%2Fsigned-in&scope=openid+email+"
                         "profile&code_challenge=" +
                         pkce_challenge(pending.code_verifier) +
                         "&code_challenge_method=S256&state=" + pending.state +
                         "&identity_provider=Google");
  // Verifier and state are drawn anew at each start, so two addresses cannot be the same.
  EXPECT_NE(begin_hosted_sign_in(*f.auth, true), address);
}

TEST(HostedSignIn, CallbackAddresses) {
  struct Case {
    std::string url;
    bool callback;
  };
  // The host is compared without regard to case, but the path is not: "AUTH" passes and "Callback"
  // fails. A single trailing slash is tolerated, two are not. Another scheme, another host or text
  // that is no address is turned away.
  const std::vector<Case> cases = {
      {"brevant://auth/callback?code=1", true},
      {"brevant://AUTH/callback/", true},
      {"brevant://auth/Callback", false},
      {"brevant://auth/callback//", false},
      {"other://auth/callback", false},
      {"brevant://login/callback", false},
      {"not a url", false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(is_auth_callback_url(c.url), c.callback) << c.url;
}

// The identity service exchanges any code for the tokens of `kClaims`.
void answer_code_exchange(AuthFixture &f, const std::string &refresh_token) {
  f.identity.server().reply("POST", "/oauth2/token",
                            token_reply({{"id_token", IdentityDouble::id_token(kClaims)},
                                         {"access_token", "acc"},
                                         {"refresh_token", refresh_token}}));
}

TEST(HostedSignIn, ACodeIsExchangedAndSignsIn) {
  AuthFixture f;
  Host host;
  LogCapture log;
  answer_code_exchange(f, "ref-1");
  begin_hosted_sign_in(*f.auth, true);
  std::string verifier;
  {
    // The verifier has to be read before the callback, because a successful sign-in clears the
    // pending entry that holds it.
    std::shared_lock lock(f.auth->pending_login_lock);
    verifier = f.auth->pending_login->code_verifier;
  }
  handle_auth_callback(*f.auth, host.host(),
                       "brevant://auth/callback?code=the-code&state=" + pending_state(f));

  // The host runs its tasks inline, so the exchange is over when the callback returns and the
  // event can be checked without waiting.
  ASSERT_EQ(host.events.size(), 1u);
  EXPECT_EQ(host.events[0].first, "auth-success");
  // The payload is a JSON string that contains the user's JSON as text, not a nested object, so
  // the comparison covers the order of the keys too.
  EXPECT_EQ(host.events[0].second, R"({"userId":"g-1","email":"ann@example.com","name":"Ann"})");
  EXPECT_EQ(host.focused, 1);
  const auto request = f.identity.server().requests_to("/oauth2/token").at(0);
  EXPECT_EQ(request.header("Content-Type"), "application/x-www-form-urlencoded");
  // The exchange sends the verifier whose hash went out in the authorization address, and repeats
  // the same redirect address, as the authorization-code grant requires.
  EXPECT_EQ(request.body, "grant_type=authorization_code&client_id=abcdefghij0123456789klmno&"
                          "code=the-code&redirect_uri=https%3A%2F%2Fweb.example%2Fsigned-in&"
                          "code_verifier=" +
                              verifier);
  // The scripted reply has no lifetime field of its own, yet the session gets an end 3600 past
  // kNow.
  EXPECT_EQ(f.auth->session->expires_at, kNow + 3600);
  EXPECT_EQ(pending_state(f), "");
  EXPECT_TRUE(log.contains("sign-in: signed in"));
}

TEST(HostedSignIn, ExchangeFailuresAreReportedWithSecretsRedacted) {
  struct Case {
    ScriptedReply reply;
    std::string event;
    // The authorization code itself can turn up in an error body and must be hidden there. A case
    // can override it to try one that collides with the replacement text.
    std::string code = "the-code";
  };
  const auto refused = [](std::string body) {
    ScriptedReply r;
    r.status = 500;
    r.body = std::move(body);
    return r;
  };
  // The first body has no spaces, and the whole of it gives way to "[email]". For tokens, the
  // leading part decides: eight characters as in "yyyyyyyy" are enough, the seven in "+aaaaaaa"
  // are not, and the plus sign does not count. A short part in front, like "x." or "short.", stays
  // visible. In the case with 200,000 characters the text after the token still appears, so hiding
  // comes before shortening.
  const std::vector<Case> cases = {
      {token_reply({{"error", "invalid_grant"}, {"user", "ann@example.com"}}, 400),
       R"(Token exchange failed (400 Bad Request): [email])"},
      {token_reply({{"access_token", "a"}}), "Invalid token format"},
      {[] {
         ScriptedReply r;
         r.body = "not json";
         return r;
       }(),
       "error decoding response body"},
      {[] {
         // Tokens that would sign in, in a reply nested past the JSON limit.
         ScriptedReply r;
         r.body = R"({"id_token":")" + IdentityDouble::id_token(kClaims) +
                  R"(","access_token":"a","d":)" + std::string(200, '[') + std::string(200, ']') +
                  "}";
         return r;
       }(),
       "error decoding response body"},
      {refused("leaked aaaaaaaaaa.bbbbbbbbbb.cccc the-code"),
       "Token exchange failed (500 Internal Server Error): leaked [token] [redacted]"},
      // A token of any length is found in one pass (a recursive pattern ran out of stack on
      // one of 30,000 characters), and the text shown is bounded.
      {refused("leaked aaaaaaaaaa.bbbbbbbbbb." + std::string(200'000, 'c') +
               " x.yyyyyyyy.zzzzzzzzzz.q"),
       "Token exchange failed (500 Internal Server Error): leaked [token] x.[token]"},
      {refused("short.aaaaaaaaaa.bbbbbbbbbb.c +aaaaaaa.bbbbbbbbbb.c " + std::string(5'000, 'e')),
       [] {
         std::string shown = "Token exchange failed (500 Internal Server Error): short.[token] "
                             "+aaaaaaa.bbbbbbbbbb.c ";
         // The limit of 1,000 applies to the whole message, prefix included, and the ellipsis is
         // added on top. The text is plain ASCII up to there, so bytes and characters agree.
         return shown + std::string(1'000 - shown.size(), 'e') + "\u2026";
       }()},
      // A code found again inside its own replacement is replaced once.
      {refused("x]"), "Token exchange failed (500 Internal Server Error): x[redacted]", "]"},
  };
  for (const auto &c : cases) {
    AuthFixture f;
    Host host;
    LogCapture log;
    f.identity.server().reply("POST", "/oauth2/token", c.reply);
    begin_hosted_sign_in(*f.auth, true);
    // The code is percent-encoded for the address, which "]" needs, but the reply body holds it in
    // plain form. Hiding it therefore depends on the decoded value.
    handle_auth_callback(*f.auth, host.host(),
                         "brevant://auth/callback?code=" + percent_encode(c.code) +
                             "&state=" + pending_state(f));
    ASSERT_EQ(host.events.size(), 1u) << c.event;
    EXPECT_EQ(host.events[0].first, "auth-error");
    EXPECT_EQ(host.events[0].second, c.event);
    // The log gets the same shortened and redacted text as the page, so neither may show more than
    // the other.
    EXPECT_TRUE(log.contains("sign-in: " + c.event)) << log.all();
    EXPECT_FALSE(log.contains("ann@example.com"));
    EXPECT_FALSE(f.auth->session);
    EXPECT_FALSE(f.saved());
  }
}

TEST(HostedSignIn, ForgedOrReplayedCallbacksSignNobodyIn) {
  AuthFixture f;
  Host host;
  LogCapture log;
  // The exchange is scripted to succeed, so a callback that wrongly got through would show up as a
  // session instead of failing for another reason.
  answer_code_exchange(f, "r");
  // Nothing pending: a code, an error, anything is ignored without an event.
  for (const std::string query :
       {"code=c&state=s", "error=access_denied&state=s", "error=access_denied"})
    handle_auth_callback(*f.auth, host.host(), "brevant://auth/callback?" + query);
  EXPECT_TRUE(host.events.empty());
  // One line for each of the three callbacks above, the one with an error and no state included.
  EXPECT_EQ(log.count("sign-in: callback with no sign-in started, ignored"), 3u);

  // Pending: a code with another state, or a code alone, is refused with its event and keeps
  // the pending sign-in.
  begin_hosted_sign_in(*f.auth, true);
  // Kept for two uses: to show that the refused callbacks left the pending sign-in alone, and to
  // build the genuine callback afterwards.
  const auto state = pending_state(f);
  handle_auth_callback(*f.auth, host.host(), "brevant://auth/callback?code=c&state=forged");
  handle_auth_callback(*f.auth, host.host(), "brevant://auth/callback?code=c");
  using Event = std::pair<std::string, nlohmann::json>;
  EXPECT_EQ(host.events, (std::vector<Event>{{"auth-error", "State mismatch \u2014 possible CSRF"},
                                             {"auth-error", "Missing code or state in callback"}}));
  EXPECT_TRUE(log.contains("sign-in: State mismatch \u2014 possible CSRF"));
  // A stray or forged link must not cancel a sign-in that the user is still completing in the
  // browser.
  EXPECT_EQ(pending_state(f), state);
  EXPECT_TRUE(f.identity.server().requests_to("/oauth2/token").empty());
  EXPECT_FALSE(f.auth->session);

  // The real one signs in; replaying it afterwards does nothing more.
  host.events.clear();
  const auto real = "brevant://auth/callback?code=c&state=" + state;
  // The first call consumes the pending sign-in. The second then meets the same condition as the
  // callbacks at the top of the test and is ignored without an event, so the code is exchanged
  // once.
  handle_auth_callback(*f.auth, host.host(), real);
  handle_auth_callback(*f.auth, host.host(), real);
  ASSERT_EQ(host.events.size(), 1u);
  EXPECT_EQ(host.events[0].first, "auth-success");
  EXPECT_EQ(f.identity.server().requests_to("/oauth2/token").size(), 1u);
}

// The first of two starts ends with its event; the second can still complete.
TEST(HostedSignIn, OnlyTheLatestStartCanComplete) {
  AuthFixture f;
  Host host;
  f.identity.server().reply(
      "POST", "/oauth2/token",
      token_reply({{"id_token", IdentityDouble::id_token(kClaims)}, {"access_token", "acc"}}));
  begin_hosted_sign_in(*f.auth, true);
  // Read before the second start, which overwrites the single pending entry and with it this
  // state.
  const auto first = pending_state(f);
  begin_hosted_sign_in(*f.auth, true);
  const auto second = pending_state(f);
  // The state of the first start no longer matches. The refusal leaves the second entry in place,
  // so its own callback below still works.
  handle_auth_callback(*f.auth, host.host(), "brevant://auth/callback?code=c&state=" + first);
  ASSERT_EQ(host.events.size(), 1u);
  EXPECT_EQ(host.events[0], (std::pair<std::string, nlohmann::json>{
                                "auth-error", "State mismatch \u2014 possible CSRF"}));
  handle_auth_callback(*f.auth, host.host(), "brevant://auth/callback?code=c&state=" + second);
  ASSERT_EQ(host.events.size(), 2u);
  EXPECT_EQ(host.events[1].first, "auth-success");
  EXPECT_EQ(f.auth->session->refresh_token, ""); // none in the reply: kept empty
}

// The identity service's error links carry no state; with or without one, each outcome reaches
// the page while a sign-in is pending, and none of them signs anyone in.
TEST(HostedSignIn, ErrorCallbacksForThePendingSignIn) {
  struct Case {
    std::string query;
    std::string event;
    nlohmann::json payload;
  };
  const std::string long_reason(90, 'x');
  // An "access_denied" is a cancellation with a null payload, not an error. For the rest, the
  // description is decoded and cleaned: the "PreSignUp failed with error" lead and the final full
  // stop go, and the address becomes "[email]". A description of dots leaves nothing, so the error
  // code is shown instead. A reason of 90 characters is cut to 80.
  const std::vector<Case> cases = {
      {"error=access_denied", "auth-cancelled", nullptr},
      {"", "auth-error", "Missing code or state in callback"},
      {"error=server_error&error_description=PreSignUp+failed+with+error+No+access+for+bob%40x."
       "com.",
       "auth-error", "Google sign-in didn't finish: No access for [email]"},
      {"error=server_error&error_description=...", "auth-error",
       "Google sign-in didn't finish: server_error"},
      {"error=server_error&error_description=" + long_reason, "auth-error",
       "Google sign-in didn't finish: " + long_reason.substr(0, 80)},
  };
  for (const bool with_state : {true, false})
    for (const auto &c : cases) {
      AuthFixture f;
      Host host;
      LogCapture log;
      answer_code_exchange(f, "r");
      begin_hosted_sign_in(*f.auth, true);
      // Built after the start, because the state does not exist before it.
      const auto state = with_state ? "state=" + pending_state(f) : std::string();
      // The separator is added when both parts have text. With an empty query and no state, the
      // callback address ends in a bare question mark, which still has to produce the missing-code
      // event.
      handle_auth_callback(*f.auth, host.host(),
                           "brevant://auth/callback?" + c.query +
                               (c.query.empty() || state.empty() ? "" : "&") + state);
      ASSERT_EQ(host.events.size(), 1u) << c.query << " " << state;
      EXPECT_EQ(host.events[0].first, c.event);
      EXPECT_EQ(host.events[0].second, c.payload);
      EXPECT_FALSE(log.contains("bob@x.com"));
      // The exchange could have succeeded here too, so an empty list shows that these callbacks
      // stop before it.
      EXPECT_TRUE(f.identity.server().requests_to("/oauth2/token").empty());
      EXPECT_FALSE(f.auth->session);
    }
}

TEST(HostedSignIn, LinkedAccountsStartAgainOnce) {
  AuthFixture f;
  Host host;
  begin_hosted_sign_in(*f.auth, true);
  const std::string linked =
      "brevant://auth/callback?error=invalid_request&error_description=Accounts+have+been+linked";
  // Linking accounts ends the first attempt without a sign-in, so a new one is started and the
  // browser opened again without the user asking.
  handle_auth_callback(*f.auth, host.host(), linked); // as the identity service sends it
  ASSERT_EQ(host.events.size(), 1u);
  EXPECT_EQ(host.events[0].first, "auth-linked");
  ASSERT_EQ(host.opened.size(), 1u);
  // The pending state now belongs to the restarted sign-in, and the opened address must carry that
  // one or its callback would be refused.
  EXPECT_NE(host.opened[0].find("state=" + pending_state(f)), std::string::npos);

  // The same answer a second time ends in an error. Without that stop, a service that keeps
  // reporting linked accounts would reopen the browser again and again.
  handle_auth_callback(*f.auth, host.host(), linked + "&state=" + pending_state(f));
  ASSERT_EQ(host.events.size(), 2u);
  EXPECT_EQ(host.events[1],
            (std::pair<std::string, nlohmann::json>{"auth-error", "Google sign-in didn't finish"}));
  EXPECT_EQ(host.opened.size(), 1u);
}

// The opener does not wait for the browser: one that fails after the start answered still
// ends the sign-in on the page.
TEST(HostedSignIn, ABrowserThatFailsLaterIsReportedAsTheSignInsError) {
  AuthFixture f;
  Host host;
  LogCapture log;
  // The start succeeds and emits nothing, since the opener has reported no failure yet.
  ASSERT_TRUE(start_hosted_sign_in(*f.auth, host.host(), true));
  EXPECT_TRUE(host.events.empty());
  host.browser_failed(Error{"xdg-open failed with status 3"});
  // This payload is an object with a kind and a message, whereas the callback errors in the tests
  // above send a plain string. A page handling "auth-error" has to accept both.
  EXPECT_EQ(host.events,
            (std::vector<std::pair<std::string, nlohmann::json>>{
                {"auth-error",
                 {{"kind", "browser"},
                  {"message", "Failed to open browser: xdg-open failed with status 3"}}}}));
  EXPECT_TRUE(log.contains("sign-in: Failed to open browser: xdg-open failed with status 3"));
}

TEST(RevokeTokens, SendsTheRefreshTokenOnlyWhenThereIsOne) {
  AuthFixture f;
  LogCapture log;
  f.identity.server().reply("POST", "/oauth2/revoke", token_reply({}));
  // A missing token and an empty one are treated alike: no request goes out, but the sign-out is
  // still logged with a count of 0. The empty form can occur, since a session may be kept without
  // a refresh token.
  revoke_tokens(RevokeTask{f.auth->revoke_url, testing::kClientId, std::nullopt});
  revoke_tokens(RevokeTask{f.auth->revoke_url, testing::kClientId, ""});
  EXPECT_TRUE(f.identity.server().requests_to("/oauth2/revoke").empty());
  EXPECT_EQ(log.count("auth: sign-out, 0 refresh token(s) revoked"), 2u);

  revoke_tokens(RevokeTask{f.auth->revoke_url, testing::kClientId, "r/1"});
  // The slash in the token is sent as "%2F", because the body is form-encoded.
  EXPECT_EQ(f.identity.server().requests_to("/oauth2/revoke").at(0).body,
            "token=r%2F1&client_id=abcdefghij0123456789klmno");
  EXPECT_TRUE(log.contains("auth: sign-out, 1 refresh token(s) revoked"));

  f.identity.server().reply("POST", "/oauth2/revoke", token_reply({}, 503));
  // A failed revocation returns nothing to the caller; the log line with the status is the trace
  // it leaves.
  revoke_tokens(RevokeTask{f.auth->revoke_url, testing::kClientId, "r"});
  EXPECT_TRUE(log.contains("auth: revoke got 503 Service Unavailable"));
  // Checks the token of the earlier successful call, which must not have reached the log.
  EXPECT_FALSE(log.contains("r/1"));
}

} // namespace
} // namespace tessaly::cloud::auth
