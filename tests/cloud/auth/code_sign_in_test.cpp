// The e-mail code sign-in against the identity double: the requests sent, the texts the user
// sees and the waiting step after each scenario.
#include "src/cloud/auth/code_sign_in.h"
#include "tests/cloud/auth/auth_fixture.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

namespace tessaly::cloud::auth {
namespace {

using tessaly::testing::IdentityDouble;
using tessaly::testing::LogCapture;
using testing::AuthFixture;

// The "sub" claim reappears as "userId" in the user's JSON and in the saved record, which is why
// the tests expect "u-1" there.
const nlohmann::json kClaims = {{"sub", "u-1"}, {"email", "ann@example.com"}, {"name", "Ann"}};
// Both fields matter: the name selects the code step, and the session "s-1" has to come back in
// the request that answers the challenge.
const auto kOtp = IdentityDouble::ok({{"ChallengeName", "EMAIL_OTP"}, {"Session", "s-1"}});

// Copies the step under the shared lock, so the result can be compared after the lock is gone. A
// thread that already holds the unique lock must not call this, so the tests below close their
// locking block first.
std::optional<PendingCodeStep> step(const AuthFixture &f) {
  std::shared_lock lock(f.auth->pending_code_lock);
  return f.auth->pending_code;
}

TEST(CodeSignIn, RequestsACodeForTheTrimmedAddress) {
  AuthFixture f;
  f.identity.on("InitiateAuth", {kOtp});
  // The address is padded with a no-break space as well as a plain space and a tab, so trimming
  // has to go beyond ASCII blanks. The capital letters must survive it.
  ASSERT_TRUE(request_sign_in_code(*f.auth, " \u00a0Ann@Example.com\t"));
  // The body is compared as text, so the order of the keys is part of what is checked.
  EXPECT_EQ(
      f.identity.server().requests_to("/").at(0).body,
      R"({"AuthFlow":"USER_AUTH","ClientId":"abcdefghij0123456789klmno","AuthParameters":{"USERNAME":"Ann@Example.com","PREFERRED_CHALLENGE":"EMAIL_OTP"}})");
  EXPECT_EQ(step(f), PendingCodeStep(SignInStep{"Ann@Example.com", "s-1"}));
  // A sign-in code has eight digits, while the confirmation code of a new account has six. The
  // length follows from the type of the waiting step.
  EXPECT_EQ(pending_code_length(*f.auth), 8u);
}

TEST(CodeSignIn, ChoosesTheEmailCodeOnceWhenAskedToSelect) {
  // In the first round the choice is answered with a code challenge and succeeds. In the second it
  // is answered with another request to choose, which must end in an error instead of a second
  // choice.
  for (const bool second_select : {false, true}) {
    AuthFixture f;
    LogCapture log;
    f.identity.on("InitiateAuth", {IdentityDouble::ok({{"ChallengeName", "SELECT_CHALLENGE"},
                                                       {"Session", "sel"}})});
    f.identity.on(
        "RespondToAuthChallenge",
        {second_select ? IdentityDouble::ok({{"ChallengeName", "SELECT_CHALLENGE"}}) : kOtp});
    const auto sent = request_sign_in_code(*f.auth, "ann@example.com");
    // One choice in both rounds: a service that keeps asking cannot draw the client into a loop.
    ASSERT_EQ(f.identity.count("RespondToAuthChallenge"), 1u);
    EXPECT_EQ(
        f.identity.server().requests_to("/").at(1).body,
        R"({"ChallengeName":"SELECT_CHALLENGE","ClientId":"abcdefghij0123456789klmno","Session":"sel","ChallengeResponses":{"USERNAME":"ann@example.com","ANSWER":"EMAIL_OTP"}})");
    if (second_select) {
      EXPECT_EQ(sent.error().message, "Sign-in failed (challenge SELECT_CHALLENGE)");
      // The log line names InitiateAuth even though the challenge it reports arrived in the answer
      // to RespondToAuthChallenge.
      EXPECT_TRUE(log.contains(
          R"(sign-in: InitiateAuth asked for Some("SELECT_CHALLENGE"), not EMAIL_OTP)"));
    } else {
      EXPECT_TRUE(sent);
    }
  }
}

// The choice sends the reply's "Session" back unchanged, whatever it holds; one nested far past
// the JSON limit is not taken as a reply, so nothing copies or prints it level by level.
TEST(CodeSignIn, AChoiceWhoseSessionIsNestedTooDeepIsNotSent) {
  AuthFixture f;
  tessaly::testing::ScriptedReply deep;
  // The brackets balance, so the text is well-formed JSON and depth alone is what rules it out.
  deep.body = R"({"ChallengeName":"SELECT_CHALLENGE","Session":)" + std::string(200'000, '[') +
              std::string(200'000, ']') + "}";
  f.identity.on("InitiateAuth", {deep});
  // The challenge name stands at the top level, outside the nesting, yet the text says "none": the
  // whole reply is dropped, not just its deep part.
  EXPECT_EQ(request_sign_in_code(*f.auth, "ann@example.com").error().message,
            "Sign-in failed (challenge none)");
  EXPECT_EQ(f.identity.count("RespondToAuthChallenge"), 0u);
}

TEST(CodeSignIn, AnOtpChallengeWithoutSessionFailsAndKeepsTheStep) {
  AuthFixture f;
  {
    // The lock lives in its own block because step() takes the same one further down.
    std::unique_lock lock(f.auth->pending_code_lock);
    f.auth->pending_code = SignUpStep{"old", "a@x"};
  }
  // A code challenge without a session cannot be answered later, so the request fails. The step
  // that was waiting before stays as it was, and the user can still finish it.
  f.identity.on("InitiateAuth", {IdentityDouble::ok({{"ChallengeName", "EMAIL_OTP"}})});
  EXPECT_EQ(request_sign_in_code(*f.auth, "a@x").error().message,
            "Sign-in failed (challenge EMAIL_OTP)");
  EXPECT_EQ(step(f), PendingCodeStep(SignUpStep{"old", "a@x"}));
  // Without a challenge name the text falls back to "none", where the reply above had its name
  // shown.
  f.identity.on("InitiateAuth", {IdentityDouble::ok({})});
  EXPECT_EQ(request_sign_in_code(*f.auth, "a@x").error().message,
            "Sign-in failed (challenge none)");
}

TEST(CodeSignIn, AnUnknownAddressIsSignedUpUnlessSomeoneIsSignedIn) {
  AuthFixture f;
  // This refusal is what turns a sign-in request into a sign-up: the second request the service
  // sees is SignUp for the same address.
  f.identity.on("InitiateAuth", {IdentityDouble::refusal(400, "UserNotFoundException")});
  f.identity.on("SignUp", {IdentityDouble::ok({{"Session", "up-1"}})});
  ASSERT_TRUE(request_sign_in_code(*f.auth, "new@example.com"));
  EXPECT_EQ(
      f.identity.server().requests_to("/").at(1).body,
      R"({"ClientId":"abcdefghij0123456789klmno","Username":"new@example.com","UserAttributes":[{"Name":"email","Value":"new@example.com"}]})");
  // SignUpStep takes the session first and the address second, the reverse of SignInStep. Both are
  // strings here, so swapping them would still compile.
  EXPECT_EQ(step(f), PendingCodeStep(SignUpStep{"up-1", "new@example.com"}));
  EXPECT_EQ(pending_code_length(*f.auth), 6u);

  AuthFixture signed_in;
  signed_in.sign_in(3600);
  // With someone signed in, neither an unknown nor an unconfirmed address may lead to a new
  // account. Both refusals give the same text, and the count after the loop shows that no SignUp
  // was sent in either round.
  for (const char *type : {"UserNotFoundException", "UserNotConfirmedException"}) {
    signed_in.identity.on("InitiateAuth", {IdentityDouble::refusal(400, type)});
    EXPECT_EQ(request_sign_in_code(*signed_in.auth, "new@example.com").error().message,
              "No email account to confirm");
  }
  EXPECT_EQ(signed_in.identity.count("SignUp"), 0u);
}

TEST(CodeSignIn, SignUpRefusals) {
  struct Case {
    tessaly::testing::ScriptedReply reply;
    std::string error; // empty: a confirmation code was re-sent
  };
  // An existing username leads to a re-sent confirmation code and counts as success. A validation
  // refusal is told apart by its message: "SIGN IN WITH Google" is recognised in capitals and
  // gives the Google text, while "nope" falls through to the general text with status and type.
  const std::vector<Case> cases = {
      {IdentityDouble::refusal(400, "UsernameExistsException"), ""},
      {IdentityDouble::refusal(400, "UserLambdaValidationException",
                               "PreSignUp failed: Please SIGN IN WITH Google."),
       "This email uses Google"},
      {IdentityDouble::refusal(400, "UserLambdaValidationException", "nope"),
       "Sign-in failed (400 UserLambdaValidationException)"},
      {IdentityDouble::refusal(400, "InvalidParameterException"), "Bad email"},
      {IdentityDouble::refusal(429, "TooManyRequestsException"), "Too many tries"},
  };
  for (const auto &c : cases) {
    AuthFixture f;
    // The sign-up is reached through an unknown address, so each case starts with this refusal.
    f.identity.on("InitiateAuth", {IdentityDouble::refusal(400, "UserNotFoundException")});
    f.identity.on("SignUp", {c.reply});
    f.identity.on("ResendConfirmationCode", {IdentityDouble::ok({})});
    const auto sent = request_sign_in_code(*f.auth, "a@x");
    if (c.error.empty()) {
      ASSERT_TRUE(sent);
      // The step has no session, because neither the refused sign-up nor the empty resend reply
      // supplied one. The address is enough to confirm with.
      EXPECT_EQ(step(f), PendingCodeStep(SignUpStep{std::nullopt, "a@x"}));
    } else {
      EXPECT_EQ(sent.error().message, c.error);
      // A failed sign-up must not leave a step behind, or the user would be asked for a code that
      // was never sent.
      EXPECT_FALSE(step(f));
    }
  }
}

TEST(CodeSignIn, AnAcceptedCodeSignsInAndClearsTheStep) {
  AuthFixture f;
  f.identity.on("InitiateAuth", {kOtp});
  f.identity.on("RespondToAuthChallenge",
                {IdentityDouble::ok(IdentityDouble::auth_result(kClaims, "r-1"))});
  ASSERT_TRUE(request_sign_in_code(*f.auth, "ann@example.com"));
  const auto user = confirm_sign_in_code(*f.auth, "12345678");
  ASSERT_TRUE(user) << user.error().message;
  EXPECT_EQ(*user, R"({"userId":"u-1","email":"ann@example.com","name":"Ann"})");
  // Request 0 was InitiateAuth, so the answer is request 1. It repeats the session and the address
  // kept in the step, which is how the two calls are tied together.
  EXPECT_EQ(
      f.identity.server().requests_to("/").at(1).body,
      R"({"ChallengeName":"EMAIL_OTP","ClientId":"abcdefghij0123456789klmno","Session":"s-1","ChallengeResponses":{"USERNAME":"ann@example.com","EMAIL_OTP_CODE":"12345678"}})");
  EXPECT_FALSE(step(f));
  // A zero wait asks whether the signal has been given already, so the test fails at once instead
  // of blocking.
  EXPECT_TRUE(f.auth->new_sign_in->wait_for(std::chrono::seconds(0)));
  // The saved record holds the refresh token and the user's details; the ID token and the access
  // token are not written.
  EXPECT_EQ(f.saved(),
            R"({"refreshToken":"r-1","userId":"u-1","email":"ann@example.com","name":"Ann"})");
}

TEST(CodeSignIn, RefusedCodes) {
  struct Case {
    tessaly::testing::ScriptedReply refusal;
    std::string text;
    std::size_t initiate_auths; // the first request, plus one for a new code
  };
  // NotAuthorizedException has two meanings, separated by its message: "Invalid session" is
  // treated like an expired code and brings a new one, "Too many attempts" does not. The last case
  // is a success reply without tokens, which must still fail.
  const std::vector<Case> cases = {
      {IdentityDouble::refusal(400, "CodeMismatchException"), "Wrong code", 1},
      {IdentityDouble::refusal(400, "ExpiredCodeException"), "Code expired, sent a new one", 2},
      {IdentityDouble::refusal(400, "NotAuthorizedException", "Invalid session"),
       "Code expired, sent a new one", 2},
      {IdentityDouble::refusal(400, "NotAuthorizedException", "Too many attempts"),
       "Too many tries", 1},
      {IdentityDouble::ok({}), "Sign-in failed (no tokens)", 1},
  };
  for (const auto &c : cases) {
    AuthFixture f;
    LogCapture log;
    // The second reply is used when a new code is requested; its session "s-2" shows which request
    // the step came from.
    f.identity.on("InitiateAuth",
                  {kOtp, IdentityDouble::ok({{"ChallengeName", "EMAIL_OTP"}, {"Session", "s-2"}})});
    f.identity.on("RespondToAuthChallenge", {c.refusal});
    ASSERT_TRUE(request_sign_in_code(*f.auth, "a@x"));
    EXPECT_EQ(confirm_sign_in_code(*f.auth, "1").error().message, c.text);
    EXPECT_EQ(f.identity.count("InitiateAuth"), c.initiate_auths) << c.text;
    EXPECT_TRUE(log.contains("sign-in: " + c.text));
    // A refused code keeps a step waiting so that the user can try again. With one InitiateAuth
    // the session is still "s-1"; with two, the new code has replaced it by "s-2".
    EXPECT_EQ(step(f), PendingCodeStep(SignInStep{"a@x", c.initiate_auths == 2 ? "s-2" : "s-1"}));
    EXPECT_FALSE(f.auth->session);
  }
}

TEST(CodeSignIn, ConfirmingANewAccount) {
  struct Case {
    nlohmann::json confirm_reply;
    std::string result; // a user's JSON, or the notice
  };
  // A session in the confirmation reply lets the sign-in finish without another code. Without one,
  // a sign-in code is sent and the notice comes back through the error channel, although the
  // account was confirmed. The empty object is spelled out because empty braces would make a JSON
  // null.
  const std::vector<Case> cases = {
      {{{"Session", "c-1"}}, R"({"userId":"u-1","email":"ann@example.com","name":"Ann"})"},
      {nlohmann::json::object(), "Signed up, sent a sign-in code"},
  };
  for (const auto &c : cases) {
    AuthFixture f;
    {
      std::unique_lock lock(f.auth->pending_code_lock);
      f.auth->pending_code = SignUpStep{std::nullopt, "ann@example.com"};
    }
    f.identity.on("ConfirmSignUp", {IdentityDouble::ok(c.confirm_reply)});
    // The scripted answer follows the case: tokens when the session "c-1" can be passed on,
    // otherwise a code challenge.
    f.identity.on("InitiateAuth",
                  {c.confirm_reply.contains("Session")
                       ? IdentityDouble::ok(IdentityDouble::auth_result(kClaims, "r"))
                       : kOtp});
    const auto confirmed = confirm_sign_in_code(*f.auth, "123456");
    EXPECT_EQ(confirmed ? *confirmed : confirmed.error().message, c.result);
    EXPECT_EQ(
        f.identity.server().requests_to("/").at(0).body,
        R"({"ClientId":"abcdefghij0123456789klmno","Username":"ann@example.com","ConfirmationCode":"123456"})");
    if (confirmed) {
      // The session from the confirmation takes the place of the preferred challenge that an
      // ordinary code request carries.
      EXPECT_EQ(
          f.identity.server().requests_to("/").at(1).body,
          R"({"AuthFlow":"USER_AUTH","ClientId":"abcdefghij0123456789klmno","AuthParameters":{"USERNAME":"ann@example.com"},"Session":"c-1"})");
    } else {
      // The expected length has moved from six to eight, since the sign-up step was replaced by a
      // sign-in step.
      EXPECT_EQ(pending_code_length(*f.auth), 8u);
    }
  }
}

TEST(CodeSignIn, NothingWaiting) {
  AuthFixture f;
  EXPECT_EQ(confirm_sign_in_code(*f.auth, "1").error().message, "No code waiting");
  EXPECT_EQ(resend_pending_code(*f.auth).error().message, "No code waiting");
  EXPECT_FALSE(pending_code_length(*f.auth));
  // With no step waiting, confirming and resending must fail before anything is sent.
  EXPECT_TRUE(f.identity.server().requests().empty());
}

TEST(CodeSignIn, ResendingAConfirmationCodeKeepsTheSession) {
  AuthFixture f;
  {
    std::unique_lock lock(f.auth->pending_code_lock);
    f.auth->pending_code = SignUpStep{"up", "a@x"};
  }
  f.identity.on("ResendConfirmationCode", {IdentityDouble::ok({})});
  ASSERT_TRUE(resend_pending_code(*f.auth));
  // The resend reply carries no session, and that must not wipe the "up" received at sign-up.
  EXPECT_EQ(step(f), PendingCodeStep(SignUpStep{"up", "a@x"}));
}

TEST(CodeSignIn, NoAnswer) {
  AuthFixture f;
  tessaly::testing::ScriptedReply dropped;
  dropped.drop = true;
  f.identity.on("InitiateAuth", {dropped});
  // A dropped connection has no status or error type to show, so it gets a text of its own.
  EXPECT_EQ(request_sign_in_code(*f.auth, "a@x").error().message,
            "Login request failed: no answer");
}

TEST(FindSignInCode, TakesTheOneRunOfTheRightLength) {
  struct Case {
    std::string text;
    std::optional<std::string> code;
  };
  // A run counts when it is exactly eight ASCII digits. Letters may touch it, but nine digits are
  // not cut down to eight, two matching runs are ambiguous and give nothing, and Arabic-Indic
  // digits are not taken as digits.
  const std::vector<Case> cases = {
      {"Your code is 12345678.", "12345678"},
      {"12345678 or 87654321", std::nullopt},
      {"123456789", std::nullopt},
      {"abc12345678xyz", "12345678"},
      {"١٢٣٤٥٦٧٨", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto &c : cases)
    EXPECT_EQ(find_sign_in_code(c.text, 8), c.code) << c.text;
}

} // namespace
} // namespace tessaly::cloud::auth
