// The question classifier against the loopback cloud: the verdicts passed through, the whole
// exchange held to 1.5 s (a late head and a late body alike), the fall-backs and their lines,
// the warm-up, and no token in the log.
#include "src/knowledge/questions/classify.h"

#include "tests/support/http_server.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>

namespace tessaly::knowledge::questions {
namespace {

using tessaly::testing::LogCapture;
using tessaly::testing::ScriptedReply;
using tessaly::testing::TestHttpServer;

// Passed to the client as its access token, then searched for in the log by
// expect_no_token_logged, so the text must be one no ordinary log line would contain.
constexpr const char *kToken = "tok-secret-42";

// The status defaults to 200, so a test that wants a refused exchange names its own, such as 503
// or 500.
ScriptedReply verdict_reply(std::string body, int status = 200) {
  ScriptedReply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}

// A signal the test gives the server once the client has given up, so a late reply is late by
// the client's own limit and never by a guess at a duration.
struct Gate {
  // Declared before `opened`, which is built from it: members are initialised in declaration
  // order, and swapping the two would read an unset pointer.
  std::shared_ptr<std::promise<void>> open = std::make_shared<std::promise<void>>();
  std::shared_future<void> opened = open->get_future().share();
  std::function<void()> waiter() const {
    // The lambda holds its own copy of the shared future, so the server's thread can go on waiting
    // even after the Gate is gone. The 20 s bound ends the wait if a test never releases it.
    return [opened = opened] { (void)opened.wait_for(std::chrono::seconds(20)); };
  }
  // A promise can be set only once and a second call would throw, so each exchange needs a Gate of
  // its own.
  void release() const { open->set_value(); }
};

// Every test gets its own loopback server and a signed-in, enabled client pointed at it. The
// server is declared before the client, so the client is destroyed first.
struct Classify : ::testing::Test {
  TestHttpServer cloud;
  std::unique_ptr<cloud::api::Api> api;
  LogCapture log;
  LineTimes at{1000, 2500, 2600};

  // FailuresGiveNoVerdictWithTheirOwnLines also calls this directly to get a fresh client, so it
  // must stay repeatable within one test.
  void SetUp() override {
    auto client = cloud::api::new_api_at(cloud.base_url(), "");
    ASSERT_TRUE(client);
    api = std::make_unique<cloud::api::Api>(std::move(*client));
    cloud::api::set_cloud_enabled(*api, true);
    api->access_token = [] { return Result<std::string, cloud::api::TokenUnavailable>(kToken); };
  }

  // One line of talk and no previous question: enough for tests that look only at the reply and
  // the log.
  std::optional<Verdict> ask(std::int64_t note_id = 7) {
    return classify_question(*api, note_id, {{"Them", "What did we decide about pricing?"}},
                             std::nullopt, at);
  }

  // The one classify line of the call.
  std::string classify_line() const {
    std::string found;
    for (const auto &message : log.messages())
      if (message.starts_with("questions: classify line ")) {
        EXPECT_TRUE(found.empty()) << "two classify lines";
        found = message;
      }
    return found;
  }

  void expect_no_token_logged() const {
    for (const auto &record : log.records())
      EXPECT_EQ(record.text.find(kToken), std::string::npos) << record.text;
  }
};

// A verdict is compared after being written back as JSON, which shows what is kept: unknown fields
// and a null "same" are dropped, and "asks" is not clamped, as 2 stays 2.0. An array is read by
// position, and three elements are too few. A missing field, a repeated key, a wrong type or text
// after the JSON gives no verdict at all.
TEST_F(Classify, VerdictsArePassedThroughAsTheClassifierGaveThem) {
  struct Case {
    const char *reply;
    const char *result; // "null": no verdict
    const char *tail;   // the classify line after "(took N ms)"
  } cases[] = {
      {R"({"question":true,"asks":1,"kind":"direct"})",
       R"({"question":true,"asks":1.0,"kind":"direct"})",
       ", asks 1, kind direct, same -, fallback false"},
      {R"({"question":true,"asks":0.5,"kind":"direct","same":null})",
       R"({"question":true,"asks":0.5,"kind":"direct"})",
       ", asks 0.5, kind direct, same -, fallback false"},
      {R"({"kind":"follow","same":0.8,"asks":0.25,"question":false})",
       R"({"question":false,"asks":0.25,"kind":"follow","same":0.8})",
       ", asks 0.25, kind follow, same 0.8, fallback false"},
      {R"({"question":true,"asks":0.9,"kind":"direct","model":"c2"})",
       R"({"question":true,"asks":0.9,"kind":"direct"})",
       ", asks 0.9, kind direct, same -, fallback false"},
      {R"([true, 2, "direct", 0.75])",
       R"({"question":true,"asks":2.0,"kind":"direct","same":0.75})",
       ", asks 2, kind direct, same 0.75, fallback false"},
      {R"({"question":true,"asks":0.9})", "null", ", asks -, kind -, same -, fallback true"},
      {R"({"question":true,"asks":0.9,"kind":"a","kind":"b"})", "null",
       ", asks -, kind -, same -, fallback true"},
      {R"({"question":"yes","asks":0.9,"kind":"a"})", "null",
       ", asks -, kind -, same -, fallback true"},
      {R"([true, 2, "direct"])", "null", ", asks -, kind -, same -, fallback true"},
      {R"({"question":true,"asks":0.9,"kind":"a"} x)", "null",
       ", asks -, kind -, same -, fallback true"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.reply);
    // A capture per case, so the line found below belongs to this reply and not to an earlier one.
    LogCapture lines;
    cloud.reply("POST", std::string(kClassifyPath), verdict_reply(c.reply));
    const auto verdict = ask();
    EXPECT_EQ(verdict ? write_verdict(*verdict).dump() : "null", c.result);
    std::string line;
    for (const auto &message : lines.messages())
      if (message.starts_with("questions: classify line ")) line = message;
    // The prefix stops before the verdict's time and the tail starts after "(took N ms)", since
    // both numbers depend on how long the real exchange took.
    EXPECT_TRUE(line.starts_with("questions: classify line 1000-2500, sent 2600, verdict "))
        << line;
    EXPECT_TRUE(line.ends_with(c.tail)) << line;
  }
}

TEST_F(Classify, SendsTheRecentLinesWithTheTokenAndTheNoteId) {
  cloud.reply("POST", std::string(kClassifyPath),
              verdict_reply(R"({"question":false,"asks":0,"kind":"none"})"));
  ASSERT_TRUE(classify_question(*api, -12, {{"Them", "Can you \"share\" it?"}, {"You", "Sure"}},
                                std::string("What is the budget?"), at));
  // An empty previous question and none at all are different requests: the first is sent as "" and
  // the second as null, checked in the bodies below.
  ASSERT_TRUE(classify_question(*api, 3, {}, std::string(), at));
  ASSERT_TRUE(classify_question(*api, 3, {}, std::nullopt, at));
  const auto sent = cloud.requests_to(std::string(kClassifyPath));
  ASSERT_EQ(sent.size(), 3u);
  // The whole body is compared as text, so the order of the keys and the escaping of the quotes
  // around "share" are fixed too.
  EXPECT_EQ(sent[0].body, R"({"recent":[{"speaker":"Them","text":"Can you \"share\" it?"},)"
                          R"({"speaker":"You","text":"Sure"}],)"
                          R"("previous_question":"What is the budget?"})");
  EXPECT_EQ(sent[0].header("Authorization"), std::string("Bearer ") + kToken);
  EXPECT_EQ(sent[0].header("X-Note-Id"), "-12");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  EXPECT_EQ(sent[1].body, R"({"recent":[],"previous_question":""})");
  EXPECT_EQ(sent[2].body, R"({"recent":[],"previous_question":null})");
  expect_no_token_logged();
  // "budget" occurs only in the previous question, so finding it in a record would mean that the
  // user's words reached the log.
  for (const auto &record : log.records())
    EXPECT_EQ(record.text.find("budget"), std::string::npos) << record.text;
}

// A head that never comes in time and a head that comes at once with a body that does not:
// the limit covers the whole exchange, so both end as a time-out with no verdict.
TEST_F(Classify, ALateHeadOrALateBodyIsATimeOut) {
  for (const bool late_body : {false, true}) {
    SCOPED_TRACE(late_body ? "late body" : "late head");
    LogCapture lines;
    Gate gate;
    if (late_body) {
      ScriptedReply reply = verdict_reply(R"({"question":true,"asks":1,"kind":"direct"})");
      // The body moves into a single piece, so the gate holds back the body alone and not the
      // head.
      reply.pieces = {std::move(reply.body)};
      reply.before_piece = [waiter = gate.waiter()](std::size_t) {
        waiter();
        return true;
      };
      cloud.reply("POST", std::string(kClassifyPath), reply);
    } else {
      // The handler returns nothing until the gate opens, so the client has not even a status to
      // read.
      cloud.handle("POST", std::string(kClassifyPath),
                   [waiter = gate.waiter()](const tessaly::testing::RecordedRequest &) {
                     waiter();
                     return verdict_reply(R"({"question":true,"asks":1,"kind":"direct"})");
                   });
    }
    // The gate is still shut here, so only the client's own limit can end the call. Without that
    // limit the wait would run out after 20 s and a valid verdict would arrive, failing this
    // check.
    EXPECT_FALSE(ask());
    // Must come after ask(); it frees the server's thread from the rest of its wait.
    gate.release();
    const auto messages = lines.messages();
    EXPECT_NE(
        std::find(messages.begin(), messages.end(), "questions: classify fell back: timeout true"),
        messages.end());
    std::string line;
    for (const auto &message : messages)
      if (message.starts_with("questions: classify line ")) line = message;
    EXPECT_TRUE(line.ends_with(", asks -, kind -, same -, fallback true")) << line;
  }
}

TEST_F(Classify, FailuresGiveNoVerdictWithTheirOwnLines) {
  struct Case {
    const char *name;
    std::function<void()> arrange;
    // How many requests reach the loopback server: 0 shows that the call ended without getting to
    // it.
    std::size_t requests;
    const char *fell_back; // empty: no fall-back line
  } cases[] = {
      {"error status",
       [&] { cloud.reply("POST", std::string(kClassifyPath), verdict_reply("busy", 503)); }, 1,
       "questions: classify fell back: 503"},
      {"offline",
       [&] {
         auto offline = cloud::api::new_api_at("http://127.0.0.1:1", "");
         ASSERT_TRUE(offline);
         // The token is carried over so that this case fails on the connection and not for being
         // signed out.
         offline->access_token = api->access_token;
         cloud::api::set_cloud_enabled(*offline, true);
         *api = std::move(*offline);
       },
       0, "questions: classify fell back: timeout false"},
      {"cloud off", [&] { cloud::api::set_cloud_enabled(*api, false); }, 0, ""},
      {"signed out", [&] { api->access_token = nullptr; }, 0, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case changes the client, by moving it to another address, switching the cloud off or
    // removing the token, so the next one must start from a new client.
    SetUp();
    // The server is shared by all the cases, and the 503 case leaves a request behind that would
    // spoil the later counts of 0.
    cloud.clear_requests();
    LogCapture lines;
    c.arrange();
    EXPECT_FALSE(ask());
    EXPECT_EQ(cloud.requests().size(), c.requests);
    std::size_t fell_back = 0;
    for (const auto &message : lines.messages())
      if (message.starts_with("questions: classify fell back")) {
        ++fell_back;
        EXPECT_EQ(message, c.fell_back);
      }
    // Tests the first character of the expected text: a case with a fall-back line must log
    // exactly one, and a case without must log none.
    EXPECT_EQ(fell_back, *c.fell_back ? 1u : 0u);
    std::string line;
    for (const auto &message : lines.messages())
      if (message.starts_with("questions: classify line ")) line = message;
    // The classify line is written even when nothing was sent, as with the cloud off or no token.
    EXPECT_TRUE(line.ends_with(", asks -, kind -, same -, fallback true")) << line;
  }
}

TEST_F(Classify, TheWarmUpPostsExactlyWarmTrueAndOnlyWhenSignedIn) {
  // The warm-up is answered with a 500 so that its failure shows in the log, where it must appear
  // exactly once.
  cloud.reply("POST", std::string(kClassifyPath), verdict_reply("{}", 500));
  warm_questions(*api, 9);
  auto sent = cloud.requests_to(std::string(kClassifyPath));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, R"({"warm":true})");
  EXPECT_EQ(sent[0].header("X-Note-Id"), "9");
  EXPECT_EQ(sent[0].header("Authorization"), std::string("Bearer ") + kToken);
  EXPECT_EQ(log.count("questions: classify fell back: 500"), 1u);
  expect_no_token_logged();

  // Here the token callback exists but fails, unlike the signed-out case above, where there is no
  // callback.
  api->access_token = [] {
    return Result<std::string, cloud::api::TokenUnavailable>(
        tl::unexpected(cloud::api::TokenUnavailable{}));
  };
  warm_questions(*api, 9);
  // The requests were not cleared, so the count staying at 1 means the second warm-up sent
  // nothing.
  EXPECT_EQ(cloud.requests_to(std::string(kClassifyPath)).size(), 1u);
}

TEST(ClassifyLog, WritesTheVerdictOrTheFallBack) {
  // A start below zero is printed as it is, giving "-200-4000". The verdict's time is the sent
  // time plus the duration: 4100 + 35 = 4135, and 4100 + 1500 = 5600 for the fall-back.
  const LineTimes at{-200, 4000, 4100};
  EXPECT_EQ(format_classify_log(at, 35, Verdict{true, 0.5, "direct", 0.25}),
            "questions: classify line -200-4000, sent 4100, verdict 4135 (took 35 ms), asks 0.5, "
            "kind direct, same 0.25, fallback false");
  EXPECT_EQ(format_classify_log(at, 1500, std::nullopt),
            "questions: classify line -200-4000, sent 4100, verdict 5600 (took 1500 ms), asks -, "
            "kind -, same -, fallback true");
}

} // namespace
} // namespace tessaly::knowledge::questions
