// Feedback and error reports against a loopback cloud: what the page is answered for each
// reply, the bodies as the service receives them, the checks made before anything is sent, and
// reports that carry nothing of the user's but the token in their header.
#include "src/commands/dispatch.h"
#include "src/commands/feedback.h"
#include "src/commands/feedback_commands.h"
#include "tests/commands/fixture.h"
#include "tests/support/http_server.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

namespace tessaly::commands {
namespace {

using tessaly::testing::LogCapture;
using tessaly::testing::ScriptedReply;
using tessaly::testing::TestHttpServer;
using Why = cloud::api::TokenUnavailable::Why;

constexpr const char *kToken = "eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJ1In0.c2lnbmF0dXJl";

ScriptedReply reply(int status, std::string body, std::string type = "application/json") {
  ScriptedReply out;
  out.status = status;
  out.body = std::move(body);
  out.content_type = std::move(type);
  return out;
}

class Feedback : public ::testing::Test {
protected:
  void SetUp() override {
    auto made = cloud::api::new_api_at(cloud.base_url(), "");
    ASSERT_TRUE(made);
    api = std::make_shared<cloud::api::Api>(std::move(*made));
    // Off: neither feedback nor reports look at the Cloud switch.
    cloud::api::set_cloud_enabled(*api, false);
    api->access_token = [this]() -> Result<std::string, cloud::api::TokenUnavailable> {
      if (token_missing) return tl::unexpected(cloud::api::TokenUnavailable{*token_missing, "no"});
      return std::string(kToken);
    };
    host->states().manage(api);
  }

  Answer send(const Json &text) {
    auto test = testing::make_call("send_feedback", Json{{"text", text}}, host);
    dispatch_command(std::move(test.call));
    auto answer = test.slot->wait();
    return answer ? *answer : Answer{false, "(no answer)"};
  }

  TestHttpServer cloud;
  std::shared_ptr<cloud::api::Api> api;
  std::optional<Why> token_missing;
  std::shared_ptr<testing::FakeHost> host = std::make_shared<testing::FakeHost>();
};

TEST_F(Feedback, TheTrimmedTextGoesWithTheVersionsAndTheToken) {
  cloud.reply("POST", "/v1/feedback", reply(200, R"({"error":"ignored on success"})"));
  const Answer answer = send(" \n\tThe notes are great\u3000 ");
  EXPECT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(answer.json, "null");
  const auto sent = cloud.requests_to("/v1/feedback");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].header("Authorization"), std::string("Bearer ") + kToken);
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  EXPECT_EQ(sent[0].header("x-brevant-client"), "desktop/1.5.5");
  // Members in the service's order, and nothing else.
  EXPECT_EQ(sent[0].body, nlohmann::ordered_json({{"text", "The notes are great"},
                                                  {"appVersion", "1.5.5"},
                                                  {"os", "linux " + os_version_string()}})
                              .dump());
}

TEST_F(Feedback, TextIsCheckedBeforeAnythingIsSent) {
  struct Case {
    std::string text;
    bool ok;
    std::string answer;
  };
  std::string four_byte_chars;
  for (int i = 0; i < 2000; ++i)
    four_byte_chars += "\U0001F600";
  const std::vector<Case> cases = {
      {" \t\r\n ", false, "\"Write your feedback first.\""},
      {std::string(2001, 'a'), false, "\"Feedback can be at most 2,000 characters.\""},
      {"  " + std::string(2000, 'a') + "\n", true, "null"},
      {four_byte_chars, true, "null"},
  };
  cloud.reply("POST", "/v1/feedback", reply(204, ""));
  for (const auto &c : cases) {
    cloud.clear_requests();
    const Answer answer = send(c.text);
    EXPECT_EQ(answer.ok, c.ok) << c.text.size();
    EXPECT_EQ(answer.json, c.answer) << c.text.size();
    EXPECT_EQ(cloud.requests_to("/v1/feedback").size(), c.ok ? 1u : 0u);
  }
  EXPECT_EQ(send(42).ok, false) << "a text that is not a string is refused by the decoding";
}

TEST_F(Feedback, EachReplyGivesThePageItsAnswer) {
  struct Case {
    ScriptedReply reply;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {reply(400, R"({"error":"Missing body"})"), "NOT_SENT"},
      {reply(400, R"({"error":"Feedback is too long for today"})"),
       "Feedback is too long for today"},
      {reply(429, R"({"error":"Slow down"})"), "Slow down"},
      {reply(400, R"({"error":7})"), "NOT_SENT"},
      {reply(400, "not json", "text/plain"), "NOT_SENT"},
      {reply(429, R"({"error":""})"), "NOT_SENT"},
      {reply(500, R"({"error":"Database is down"})"), "NOT_SENT"},
      {reply(401, R"({"error":"Expired"})"), "SIGN_IN_AGAIN"},
      {reply(403, "{}"), "SIGN_IN_AGAIN"},
  };
  for (const auto &c : cases) {
    cloud.reply("POST", "/v1/feedback", c.reply);
    LogCapture log;
    const Answer answer = send("Hello");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(Json::parse(answer.json), Json(c.answer)) << c.reply.status << " " << c.reply.body;
    EXPECT_EQ(log.messages(LogLevel::Warn),
              std::vector<std::string>{fmt::format("feedback: not sent, {}", c.reply.status)});
  }
}

TEST_F(Feedback, NoTokenOrNoServiceIsToldApart) {
  LogCapture log;
  token_missing = Why::SignedOut;
  EXPECT_EQ(send("Hello").json, "\"SIGN_IN_AGAIN\"");
  token_missing = Why::NotNow; // a refresh that found no network, the session kept
  EXPECT_EQ(send("Hello").json, "\"NOT_SENT\"");
  EXPECT_TRUE(cloud.requests().empty());
  EXPECT_TRUE(log.messages().empty()) << "no token is not a failed exchange";

  token_missing.reset();
  auto made = cloud::api::new_api_at("http://127.0.0.1:1", ""); // nothing listens there
  ASSERT_TRUE(made);
  api->base_address = made->base_address;
  EXPECT_EQ(send("Hello").json, "\"NOT_SENT\"");
  EXPECT_EQ(log.messages(LogLevel::Warn), std::vector<std::string>{"feedback: not sent, 0"});
}

TEST_F(Feedback, AnErrorReportNamesTheStageAndItsNumbersOnly) {
  cloud.reply("POST", "/v1/app/errors", reply(500, "{}"));
  send_app_error_report(*api, cloud::AppErrorReport{cloud::MetricStage::NotesFinalize, 502, 3});
  send_app_error_report(*api, cloud::AppErrorReport{cloud::MetricStage::DictationMicOpen, {}, {}});
  const auto sent = cloud.requests_to("/v1/app/errors");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].header("Authorization"), std::string("Bearer ") + kToken);
  const auto expected = [](std::string_view stage, nlohmann::ordered_json context) {
    return nlohmann::ordered_json({{"errorType", "app_error"},
                                   {"message", stage},
                                   {"platform", "linux"},
                                   {"appVersion", "1.5.5"},
                                   {"osVersion", os_version_string()},
                                   {"context", context}})
        .dump();
  };
  EXPECT_EQ(sent[0].body, expected("notes_finalize", {{"status", 502}, {"attempt", 3}}));
  EXPECT_EQ(sent[1].body,
            expected("dictation_mic_open", {{"status", nullptr}, {"attempt", nullptr}}));
  EXPECT_EQ(sent[0].body.find(kToken), std::string::npos);

  cloud.clear_requests();
  token_missing = Why::NotNow;
  send_app_error_report(*api, cloud::AppErrorReport{cloud::MetricStage::Polish, {}, {}});
  EXPECT_TRUE(cloud.requests().empty()) << "without a token nothing is sent";
}

TEST(AppErrorReportBody, CarriesNoTextOfTheUser) {
  // Whatever text a caller hands over, only a stage's name leaves the device: a message with a
  // path, a token or words of a meeting is sent as "other".
  const std::vector<std::string> leaks = {
      "could not open /home/ann/.local/share/tessaly/notes.db",
      "Bearer eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJ1In0.c2ln",
      "Dana: the budget review moves to Friday",
      "notes_finalize /home/ann/Recordings/board.opus",
      std::string(5000, 'x'),
  };
  for (const auto &message : leaks) {
    const auto report = build_app_error_report("app_error", message);
    EXPECT_EQ(report["message"], "other") << message;
  }
  EXPECT_EQ(build_app_error_report("app_error", "knowledge_index")["message"], "knowledge_index");
  EXPECT_EQ(build_app_error_report("C:\\Users\\ann\\crash.dmp", "polish")["errorType"],
            "app_error");
}

} // namespace
} // namespace tessaly::commands
