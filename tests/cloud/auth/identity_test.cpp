// The identity-service client and the callback query reader.
#include "src/cloud/auth/identity.h"
#include "src/common/strict_json.h"
#include "tests/support/identity_double.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

namespace tessaly::cloud::auth {
namespace {

using tessaly::testing::IdentityDouble;
using tessaly::testing::LogCapture;
using tessaly::testing::ScriptedReply;

// Sends the body exactly as given, which allows empty text, HTML and other replies that are not
// JSON.
ScriptedReply raw(int status, std::string body) {
  ScriptedReply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}

TEST(IdentityClient, RepliesAndFailures) {
  struct Case {
    ScriptedReply reply;
    bool ok;
    std::string type, message;
  };
  // Any status in the table below 300 counts as success, 299 included. The error type is what
  // follows the "#", so "com.amazonaws#UserNotFoundException" loses its prefix and "prefix#"
  // leaves an empty type. An HTML error page gives an empty type and message but keeps its status.
  const std::vector<Case> cases = {
      {raw(299, R"({"a":1})"), true, "", ""},
      {raw(200, ""), true, "", ""},
      {IdentityDouble::refusal(400, "com.amazonaws#UserNotFoundException", "no user"), false,
       "UserNotFoundException", "no user"},
      {IdentityDouble::refusal(400, "CodeMismatchException"), false, "CodeMismatchException", ""},
      {IdentityDouble::refusal(400, "prefix#"), false, "", ""},
      {raw(503, "<html>busy</html>"), false, "", ""},
  };
  for (const auto &c : cases) {
    IdentityDouble identity;
    identity.on("SignUp", {c.reply});
    LogCapture log;
    const auto reply = call_identity_service(identity.endpoint(), "SignUp", {{"b", 1}});
    ASSERT_EQ(reply.has_value(), c.ok) << c.reply.body;
    if (c.ok) {
      // An empty success body is returned as a JSON null and not as an error, so callers have to
      // expect null.
      EXPECT_EQ(reply->is_null(), c.reply.body.empty());
      continue;
    }
    EXPECT_EQ(reply.error().type, c.type);
    EXPECT_EQ(reply.error().message, c.message);
    EXPECT_EQ(reply.error().status, c.reply.status);
    // With an empty type the expected text ends in a space after the status.
    EXPECT_TRUE(
        log.contains(fmt::format("sign-in: SignUp got {} {}", status_text(c.reply.status), c.type)))
        << log.all();
  }
}

// Nested past the JSON limit, a reply reads as no JSON at all, success or refusal alike.
TEST(IdentityClient, AReplyNestedTooDeepIsNoJson) {
  // The array alone is nested exactly to the limit; the object around it adds the one level that
  // exceeds it.
  const std::string deep = std::string(kMaxJsonDepth, '[') + "1" + std::string(kMaxJsonDepth, ']');
  IdentityDouble identity;
  identity.on("SignUp", {raw(200, R"({"Session":)" + deep + "}"),
                         raw(400, R"({"__type":"x#NotAuthorizedException","d":)" + deep + "}")});
  const auto reply = call_identity_service(identity.endpoint(), "SignUp", {});
  // The success status still decides the outcome, so the unreadable reply arrives as null. That is
  // how the sign-in comes to report a challenge of "none".
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->is_null());
  const auto refused = call_identity_service(identity.endpoint(), "SignUp", {});
  ASSERT_FALSE(refused);
  // The type was readable at the top level but is lost with the rest of the body. The status
  // survives because it does not come from the JSON.
  EXPECT_EQ(refused.error().type, "");
  EXPECT_EQ(refused.error().status, 400);
}

TEST(IdentityClient, SendsTheJsonApiHeadersAndTheBodyInOrder) {
  IdentityDouble identity;
  identity.on("SignUp", {IdentityDouble::ok({})});
  // The ordered type keeps the keys as they were inserted, where plain nlohmann::json would sort
  // them. The request texts in the sign-in tests rely on that, for example with "Session" ahead of
  // "ChallengeResponses".
  nlohmann::ordered_json body;
  body["ClientId"] = "c";
  body["Username"] = "u";
  ASSERT_TRUE(call_identity_service(identity.endpoint(), "SignUp", body));
  const auto request = identity.server().requests_to("/").at(0);
  EXPECT_EQ(request.header("Content-Type"), "application/x-amz-json-1.1");
  // Operations share the path "/", so this header is what tells the service which one is meant.
  EXPECT_EQ(request.header("X-Amz-Target"), "AWSCognitoIdentityProviderService.SignUp");
  EXPECT_EQ(request.body, R"({"ClientId":"c","Username":"u"})");
}

TEST(IdentityClient, NoAnswerIsAnErrorWithoutStatus) {
  IdentityDouble identity;
  ScriptedReply dropped;
  dropped.drop = true;
  identity.on("InitiateAuth", {dropped});
  LogCapture log;
  const auto reply = call_identity_service(identity.endpoint(), "InitiateAuth", {});
  ASSERT_FALSE(reply);
  // The missing status separates a service that did not answer from one that refused.
  EXPECT_FALSE(reply.error().status);
  EXPECT_TRUE(reply.error().type.empty());
  // The check stops after the colon, as the reason that follows depends on the network layer.
  EXPECT_TRUE(log.contains("sign-in: InitiateAuth got no answer: "));
  // Every identity request is bounded, so a silent service cannot hang a sign-in.
  EXPECT_EQ(identity_request("http://x/").timeout, std::chrono::milliseconds(15'000));
}

TEST(IdentityClient, StatusTexts) {
  // An unlisted code keeps its number and gets a placeholder for the reason, so the log text never
  // lacks a status.
  EXPECT_EQ(status_text(400), "400 Bad Request");
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
}

TEST(QueryParam, ReadsLikeAForm) {
  struct Case {
    std::string url, key;
    std::optional<std::string> value;
  };
  // A plus sign means a space and "%2B" a real plus. The first of two equal keys wins, keys are
  // case-sensitive, and the part after "#" is not searched. A key without "=" gives an empty
  // string, while an absent key gives no value. The byte FF is not valid UTF-8 and becomes the
  // replacement character; a percent sign without digits stays as it is.
  const std::vector<Case> cases = {
      {"brevant://auth/callback?code=a%2Bb+c", "code", "a+b c"},
      {"brevant://auth/callback?state=1&state=2", "state", "1"},
      {"brevant://auth/callback", "code", std::nullopt},
      {"brevant://auth/callback?Code=1", "code", std::nullopt},
      {"brevant://auth/callback?&&code&x=1", "code", ""},
      {"brevant://auth/callback?code=1#state=2", "state", std::nullopt},
      {"brevant://auth/callback?e=%FF", "e", "\xEF\xBF\xBD"},
      {"brevant://auth/callback?e=100%", "e", "100%"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(query_param(c.url, c.key), c.value) << c.url;
}

} // namespace
} // namespace tessaly::cloud::auth
