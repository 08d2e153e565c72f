// The classification commands through the dispatcher: their arguments (both record forms, what
// is refused before anything is sent) and the warm-up's answer, over the loopback cloud.
#include "src/cloud/api/api.h"
#include "src/commands/dispatch.h"
#include "src/knowledge/questions/classify.h"
#include "tests/commands/fixture.h"
#include "tests/support/http_server.h"

#include <gtest/gtest.h>

namespace tessaly::commands {
namespace {

using tessaly::testing::ScriptedReply;
using testing::FakeHost;
using testing::make_call;

// Runs the classify and warm-up commands against a loopback HTTP server, checking both the answer
// and how many requests arrived. SetUp registers an enabled cloud client with a working token and
// scripts one verdict for the classify path. The host and the fixture share the client, so a test
// can replace its token function later and the commands see the change. Arguments are parsed from
// JSON text, which lets a test spell out each accepted or refused form.
struct QuestionCommands : ::testing::Test {
  tessaly::testing::TestHttpServer cloud;
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
  std::shared_ptr<cloud::api::Api> api;

  void SetUp() override {
    auto client = cloud::api::new_api_at(cloud.base_url(), "");
    ASSERT_TRUE(client);
    api = std::make_shared<cloud::api::Api>(std::move(*client));
    cloud::api::set_cloud_enabled(*api, true);
    api->access_token = [] { return Result<std::string, cloud::api::TokenUnavailable>("t"); };
    host->states().manage(api);
    ScriptedReply verdict;
    verdict.body = R"({"question":true,"asks":0.9,"kind":"direct"})";
    cloud.reply("POST", std::string(knowledge::questions::kClassifyPath), verdict);
  }

  Answer run(std::string name, std::string_view arguments) {
    auto test = make_call(std::move(name), Json::parse(arguments), host);
    EXPECT_TRUE(dispatch_command(std::move(test.call)));
    return test.slot->wait().value();
  }
};

TEST_F(QuestionCommands, ClassifyTakesEitherRecordFormAndRefusesBadArgumentsUnsent) {
  // Records may be objects with named fields or arrays in field order. A negative start time is
  // accepted, but 1.5 is not a whole number, [1,2] is one value short, and 9223372036854775808 is
  // one more than a signed 64-bit integer can hold.
  struct Case {
    const char *arguments;
    const char *refused; // empty: answered with the verdict; else a part of the refusal
  } cases[] = {
      {R"({"noteId":4,"recent":[{"speaker":"Them","text":"Why?"}],)"
       R"("at":{"lineStartMs":-50,"lineEndMs":900,"sentMs":950}})",
       ""},
      {R"({"noteId":4,"recent":[["Them","Why?"]],"previousQuestion":null,"at":[1,2,3]})", ""},
      {R"({"noteId":4,"recent":[],"at":{"lineStartMs":1.5,"lineEndMs":2,"sentMs":3}})", "at"},
      {R"({"noteId":4,"recent":[],"at":[1,2]})", "at"},
      {R"({"noteId":4,"recent":[],"at":[1,2,9223372036854775808]})", "at"},
      {R"({"noteId":4,"recent":[{"speaker":"Them"}],"at":[1,2,3]})", "recent"},
      {R"({"noteId":4,"recent":[],"previousQuestion":5,"at":[1,2,3]})", "previousQuestion"},
      {R"({"recent":[],"at":[1,2,3]})", "noteId"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.arguments);
    // Requests pile up on the server, so they are cleared for each case to make the counts below
    // its own.
    cloud.clear_requests();
    const Answer answer = run("classify_question", c.arguments);
    if (*c.refused == '\0') {
      EXPECT_TRUE(answer.ok) << answer.json;
      EXPECT_EQ(answer.json, R"({"question":true,"asks":0.9,"kind":"direct"})");
      EXPECT_EQ(cloud.requests().size(), 1u);
      continue;
    }
    EXPECT_FALSE(answer.ok);
    // The refusal must name the argument at fault.
    EXPECT_NE(answer.json.find(c.refused), std::string::npos) << answer.json;
    EXPECT_TRUE(cloud.requests().empty());
  }
}

TEST_F(QuestionCommands, ClassifyAndWarmAnswerNullWithoutAVerdictOrASession) {
  // Without a token both commands succeed quietly with null and send nothing.
  api->access_token = [] {
    return Result<std::string, cloud::api::TokenUnavailable>(
        tl::unexpected(cloud::api::TokenUnavailable{}));
  };
  EXPECT_EQ(run("classify_question", R"({"noteId":1,"recent":[],"at":[1,2,3]})").json, "null");
  EXPECT_EQ(run("warm_questions", R"({"noteId":1})").json, "null");
  EXPECT_TRUE(cloud.requests().empty());
  api->access_token = [] { return Result<std::string, cloud::api::TokenUnavailable>("t"); };
  const Answer warm = run("warm_questions", R"({"noteId":1})");
  EXPECT_TRUE(warm.ok);
  EXPECT_EQ(warm.json, "null");
  // With a token the warm-up does send a request, although its answer is still null.
  EXPECT_EQ(cloud.requests().size(), 1u);
}

} // namespace
} // namespace tessaly::commands
