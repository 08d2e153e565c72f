// The cloud polish against the loopback cloud: the request's body and headers, the strict
// reading of the reply, the Cloud switch and the sign-in, the bounded wait with a body held back,
// the background task's queue, the warm-up, and the history row's rewrite on a real file.
#include "src/dictation/polish/cloud_polish.h"
#include "src/dictation/polish/polish_task.h"

#include "tests/support/http_server.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <mutex>

namespace tessaly::dictation::polish {
namespace {

using namespace std::chrono_literals;
using tessaly::testing::LogCapture;
using tessaly::testing::ScriptedReply;
using tessaly::testing::TestHttpServer;

// Sends polishes over real HTTP to a loopback server whose replies are scripted by method and
// path. The fixture builds a PolishCloud on that server's address and ties its token, dictionary
// and metric hooks to one shared block, which a test changes to steer the next request. Each run
// is then judged by its outcome, by the requests the server saw, and by the log lines and metrics
// left behind. The two request tests need only the body builder, and the last test works on a
// history database in a temporary folder.
ScriptedReply reply(std::string body, int status = 200) {
  ScriptedReply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

// A body held back piece by piece: released only when the test says so.
struct HeldBody {
  // Guards released, which the test's thread sets and the server's thread waits for.
  std::mutex lock;
  std::condition_variable changed;
  bool released = false;

  ScriptedReply reply(std::string first, std::string rest) {
    ScriptedReply r;
    r.pieces = {std::move(first), std::move(rest)};
    // Runs before each piece: the first goes out at once, the second blocks until release(). The
    // lambda keeps a pointer to this object, so the object has to outlast the server's use of the
    // reply.
    r.before_piece = [this](std::size_t index) {
      if (index == 0) return true;
      std::unique_lock hold(lock);
      // The condition is checked before sleeping, so a release that comes before the wait is not
      // missed.
      changed.wait(hold, [&] { return released; });
      return true;
    };
    return r;
  }
  // The wait above has no time limit, so a test that uses reply() has to call this before it ends.
  void release() {
    std::lock_guard hold(lock);
    released = true;
    changed.notify_all();
  }
};

// The order of the members matters: the server must be up before cloud takes its address, and
// hooks must exist before the references into it are bound.
struct CloudPolishTest : ::testing::Test {
  HeldBody held; // outlives the server, whose thread may still be in it
  TestHttpServer server;
  // What the cloud's hooks read and write, shared with them: a polish that was given up on can
  // still call them after the test has ended.
  struct Hooks {
    Result<std::string, cloud::api::TokenUnavailable> token = std::string("token-1");
    std::vector<std::string> dictionary{"OpenAI", "Tessaly"};
    // Covers metrics only. The token and the dictionary are read without a lock, so a test changes
    // them while no polish is running.
    std::mutex metrics_lock;
    std::vector<cloud::Metric> metrics;
  };
  std::shared_ptr<Hooks> hooks = std::make_shared<Hooks>();
  // The four references are other names for the shared fields, so assigning to token in a test
  // changes what the hook returns at its next call.
  Result<std::string, cloud::api::TokenUnavailable> &token = hooks->token;
  std::vector<std::string> &dictionary = hooks->dictionary;
  std::mutex &metrics_lock = hooks->metrics_lock;
  std::vector<cloud::Metric> &metrics = hooks->metrics;
  PolishCloud cloud{.api = std::make_shared<cloud::api::Api>(
                        cloud::api::new_api_at(server.base_url(), "").value()),
                    .dictionary_words = {},
                    .report_metric = {}};

  void SetUp() override {
    // Without the switch on, a polish ends at "Cloud is disabled" before it reaches the server.
    cloud::api::set_cloud_enabled(*cloud.api, true);
    // Each hook holds its own share of the block and not the fixture's this, which would dangle in
    // a late call.
    cloud.api->access_token = [hooks = hooks] { return hooks->token; };
    cloud.dictionary_words = [hooks = hooks] { return hooks->dictionary; };
    cloud.report_metric = [hooks = hooks](const cloud::Metric &metric) {
      std::lock_guard hold(hooks->metrics_lock);
      hooks->metrics.push_back(metric);
    };
  }

  // Returns a copy made under the lock, so a late report cannot change the list while it is being
  // checked.
  std::vector<cloud::Metric> reported() {
    std::lock_guard hold(metrics_lock);
    return metrics;
  }
  // The "dictation polish:" lines logged so far.
  static std::vector<std::string> polish_lines(const LogCapture &log) {
    std::vector<std::string> out;
    for (const auto &message : log.messages())
      if (message.starts_with("dictation polish:")) out.push_back(message);
    return out;
  }
};

TEST(PolishRequest, TheDictionaryGoesAsALeadingRunWithinItsBudget) {
  const auto sent = [](std::vector<std::string> entries) {
    const auto body = nlohmann::json::parse(build_polish_request("x", 0, entries, false));
    return body["dictionary"].get<std::vector<std::string>>();
  };
  const auto of = [](std::size_t bytes) { return std::string(bytes, 'a'); };
  // The 250 entries make only 1250 bytes, so here the limit of 200 entries does the cutting.
  EXPECT_EQ(sent(std::vector<std::string>(250, "abcde")), std::vector<std::string>(200, "abcde"));
  // The byte budget is 4000 and may be filled exactly: 3000 and 1000 fit, and one more byte does
  // not. Only the words' own bytes count, not the quotes and commas around them.
  EXPECT_EQ(sent({of(3000), of(1000), of(1)}), (std::vector<std::string>{of(3000), of(1000)}));
  // 3000 and 1500 make 4500, which is too much. The run ends there, so the 10-byte entry is left
  // out too, although it would still fit.
  EXPECT_EQ(sent({of(3000), of(1500), of(10)}), std::vector<std::string>{of(3000)});
  EXPECT_EQ(sent({of(4001), "b"}), std::vector<std::string>{});
  EXPECT_EQ(sent({}), std::vector<std::string>{});
}

TEST(PolishRequest, KeysKeepTheirOrderAndOnlyASelectionSaysSo) {
  // Compared as raw text because parsing into nlohmann::json sorts the keys and would hide their
  // order.
  EXPECT_EQ(build_polish_request("Hi \"you\"", 800, {"OpenAI"}, false),
            R"({"text":"Hi \"you\"","audio_ms":800,"dictionary":["OpenAI"]})");
  EXPECT_EQ(build_polish_request("a b", 800, {}, true),
            R"({"text":"a b","audio_ms":800,"dictionary":[],"mode":"selection"})");
}

TEST_F(CloudPolishTest, APolishSendsTheTokenAndTheBodyAndLogsOnlyLengths) {
  server.reply("POST", "/v1/notes/polish", reply(R"({"text":"Grüß","model":"m"})"));
  LogCapture log;
  // Four characters, eight bytes.
  const PolishOutcome outcome = polish_with_cloud(cloud, "ääää", 1200, false);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(*outcome, "Grüß");

  const auto requests = server.requests_to("/v1/notes/polish");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer token-1");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_TRUE(requests[0].has_header("x-brevant-client"));
  EXPECT_EQ(requests[0].body,
            R"({"text":"ääää","audio_ms":1200,"dictionary":["OpenAI","Tessaly"]})");

  const auto lines = polish_lines(log);
  ASSERT_EQ(lines.size(), 1u);
  // The line says chars but counts UTF-8 bytes: four times two for "ääää", and 1 + 1 + 2 + 2 = 6
  // for "Grüß".
  EXPECT_TRUE(lines[0].starts_with("dictation polish: 8 chars in, 6 out, ")) << lines[0];
  // Looks through all captured messages, not just the polish lines, so the token or the text may
  // not turn up under another prefix either.
  for (const auto &message : log.messages()) {
    EXPECT_EQ(message.find("token-1"), std::string::npos) << message;
    EXPECT_EQ(message.find("ääää"), std::string::npos) << message;
    EXPECT_EQ(message.find("Grüß"), std::string::npos) << message;
  }
  EXPECT_TRUE(reported().empty());
}

TEST_F(CloudPolishTest, RepliesAreReadStrictly) {
  struct Case {
    std::string body;
    int status;
    std::optional<std::string> text; // none: "failed"
    // Stays empty for a 200 with an unreadable body: the failure is still reported, but without a
    // status.
    std::optional<std::uint16_t> metric_status;
  };
  // The text may come as an object's single "text" string, with other keys ignored, or as an array
  // of exactly one string. An empty string is a valid polish. Trailing characters, a doubled key,
  // a number in place of the text or a second array element fail the whole reply, and a good body
  // does not rescue an error status.
  const std::vector<Case> cases{
      {R"({"text":"Fine.","extra":[1,2]})", 200, "Fine.", {}},
      {R"(["Fine."])", 200, "Fine.", {}},
      {R"({"text":""})", 200, "", {}},
      {R"({})", 200, {}, {}},
      {R"({"text":"a"} x)", 200, {}, {}},
      {R"({"text":"a","text":"b"})", 200, {}, {}},
      {R"({"text":5})", 200, {}, {}},
      {R"(["a","b"])", 200, {}, {}},
      {"not json", 200, {}, {}},
      {R"({"text":"a"})", 500, {}, 500},
      {R"({"text":"a"})", 401, {}, 401},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.body + " " + std::to_string(c.status));
    server.reply("POST", "/v1/notes/polish", reply(c.body, c.status));
    {
      std::lock_guard hold(metrics_lock);
      // The cases share one fixture, so the list is emptied for the count of one below to belong
      // to this case alone.
      metrics.clear();
    }
    LogCapture log;
    const PolishOutcome outcome = polish_with_cloud(cloud, "text", 100, false);
    if (c.text) {
      ASSERT_TRUE(outcome) << outcome.error();
      EXPECT_EQ(*outcome, *c.text);
      EXPECT_TRUE(reported().empty());
      continue;
    }
    ASSERT_FALSE(outcome);
    // The caller learns only that it failed; the reason goes to the warning and the metric.
    EXPECT_EQ(outcome.error(), "failed");
    const auto warnings = log.messages(LogLevel::Warn);
    ASSERT_EQ(warnings.size(), 1u);
    if (c.status == 200)
      EXPECT_EQ(warnings[0], "dictation polish: request failed: bad reply from /v1/notes/polish");
    else
      EXPECT_TRUE(warnings[0].starts_with("dictation polish: request failed: ")) << warnings[0];
    const auto got = reported();
    ASSERT_EQ(got.size(), 1u);
    const auto *error = std::get_if<cloud::metric::AppError>(&got[0]);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind, cloud::MetricStage::Polish);
    EXPECT_EQ(error->status, c.metric_status);
  }
}

TEST_F(CloudPolishTest, AnErrorStatusWhoseBodyBreaksOffStillCarriesItsStatus) {
  ScriptedReply broken = reply("", 502);
  broken.pieces = {R"({"te)", R"(xt":"a"})"};
  // Lets the first piece through and refuses the second, so the body stops in the middle of a key.
  broken.before_piece = [](std::size_t index) { return index == 0; };
  server.reply("POST", "/v1/notes/polish", broken);
  EXPECT_EQ(polish_with_cloud(cloud, "text", 100, false).error(), "failed");
  ASSERT_EQ(reported().size(), 1u);
  // The status line arrives ahead of the body, so 502 is already known when the body breaks off.
  EXPECT_EQ(std::get<cloud::metric::AppError>(reported()[0]).status, 502);
}

TEST_F(CloudPolishTest, CloudOffSendsNothingAndSignedOutFailsQuietly) {
  server.reply("POST", "/v1/notes/polish", reply(R"({"text":"x"})"));
  LogCapture log;
  cloud::api::set_cloud_enabled(*cloud.api, false);
  EXPECT_EQ(polish_with_cloud(cloud, "hello", 10, true).error(), "Cloud is disabled");
  warm_up_polish(cloud);
  // Neither the refused polish nor the warm-up says anything while the switch is off.
  EXPECT_TRUE(log.messages().empty());

  cloud::api::set_cloud_enabled(*cloud.api, true);
  token = tl::unexpected(cloud::api::TokenUnavailable{});
  EXPECT_EQ(polish_with_cloud(cloud, "hello", 10, false).error(), "failed");
  // Being signed out is silent for a polish, although it returns "failed"; only the warm-up below
  // writes a line about it.
  EXPECT_TRUE(log.messages().empty());
  warm_up_polish(cloud);
  EXPECT_EQ(log.messages(),
            std::vector<std::string>{"dictation polish: warm failed, not signed in"});
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(reported().empty());
}

TEST_F(CloudPolishTest, AnUnreachableServiceFailsWithTheWarningAndTheMetric) {
  // Nothing normally listens on port 1 of the loopback address, so the connection is refused
  // without leaving the machine.
  auto offline = cloud::api::new_api_at("http://127.0.0.1:1", "");
  ASSERT_TRUE(offline);
  // The new Api has not been through SetUp. It needs the switch and the token hook from the old
  // one, or the polish could stop before it tries to connect.
  offline->cloud_enabled = cloud.api->cloud_enabled;
  offline->access_token = cloud.api->access_token;
  cloud.api = std::make_shared<cloud::api::Api>(std::move(*offline));
  LogCapture log;
  EXPECT_EQ(polish_with_cloud(cloud, "hello", 10, false).error(), "failed");
  EXPECT_EQ(log.count("dictation polish: request failed: "), 1u);
  ASSERT_EQ(reported().size(), 1u);
  // No response came, so the metric has no status at all, rather than a zero.
  EXPECT_EQ(std::get<cloud::metric::AppError>(reported()[0]).status, std::nullopt);
}

TEST_F(CloudPolishTest, AWaitThatEndsFirstTimesOutAndLeavesNoTrace) {
  // The reply begins but cannot be completed before release(), so the 300 ms are sure to run out
  // first.
  server.reply("POST", "/v1/notes/polish", held.reply(R"({"text":)", R"("late"})"));
  LogCapture log;
  const PolishOutcome outcome = polish_and_wait(cloud, "hello", 10, false, 300ms);
  EXPECT_EQ(outcome.error(), "timed out");
  // Lets the abandoned request finish while the next one runs. Its late end must add no log line,
  // warning or metric to the checks below.
  held.release();

  // A polish that answers in time gives its text, also through the same wait.
  server.reply("POST", "/v1/notes/polish", reply(R"({"text":"on time"})"));
  EXPECT_EQ(*polish_and_wait(cloud, "hello", 10, false, 10s), "on time");
  const auto lines = polish_lines(log);
  // Only the polish that came in time is logged: "hello" is 5 and "on time" is 7.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("dictation polish: 5 chars in, 7 out")) << lines[0];
  EXPECT_TRUE(log.messages(LogLevel::Warn).empty());
  EXPECT_TRUE(reported().empty());
}

TEST_F(CloudPolishTest, ABackgroundTaskHandsItsOneOutcomeOverItsQueue) {
  server.reply("POST", "/v1/notes/polish", reply(R"({"text":"Polished piece."})"));
  Receiver<PolishOutcome> queue = spawn_polish_task(cloud, "polished piece", 15000);
  const auto outcome = queue.recv_for(10s);
  ASSERT_TRUE(outcome);
  // The first star opens the optional from recv_for, the second the outcome inside it.
  EXPECT_EQ(**outcome, "Polished piece.");
  // The 5 s are only an upper bound: a closed queue ends the wait early, and the empty result
  // means closed here, not late.
  EXPECT_FALSE(queue.recv_for(5s)); // the task is gone: closed, nothing more
  EXPECT_TRUE(queue.closed());
  const auto requests = server.requests_to("/v1/notes/polish");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(requests[0].body)["audio_ms"], 15000);
  EXPECT_FALSE(nlohmann::json::parse(requests[0].body).contains("mode"));
}

TEST_F(CloudPolishTest, TheWarmUpSendsWarmAndReadsOnlyTheStatus) {
  LogCapture log;
  // This body would fail as a polish reply, yet the warm-up counts as done because the status is
  // 200.
  server.reply("POST", "/v1/notes/polish", reply(R"({"ignored":true})"));
  warm_up_polish(cloud);
  server.reply("POST", "/v1/notes/polish", reply("", 503));
  warm_up_polish(cloud);
  const auto requests = server.requests_to("/v1/notes/polish");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, R"({"warm":true})");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer token-1");
  const auto lines = polish_lines(log);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("dictation polish: warmed, ")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("dictation polish: warm failed, ")) << lines[1];
  EXPECT_TRUE(lines[1].ends_with(" ms, status 503, timeout false")) << lines[1];
  // Unlike a failed polish, a failed warm-up reports no metric.
  EXPECT_TRUE(reported().empty());
}

TEST(PolishHistory, TheRowKeepsWhatWasFirstHeardAndCountsTheWordsOfTheLatest) {
  tessaly::testing::TempDir dir;
  store::history::History history(
      store::history::open_history_db((dir / "history.db").string()).value());
  std::int64_t id = 0;
  {
    // The lock lives in its own block so that it is released before the updates below, which are
    // given the history and not the locked database.
    auto locked = history.lock();
    id = store::history::save_dictation(locked.db(),
                                        {.text = "A",
                                         .app_name = {},
                                         .bundle_id = {},
                                         .words = 1,
                                         .speaking_ms = 10,
                                         .latency_ms = {},
                                         .heard = {}},
                                        1'700'000'000'000)
             .value();
  }
  // This first rewrite moves "A" into heard. The next one replaces "B" but leaves heard alone, so
  // the original dictation survives any later rewrite.
  update_history_text(&history, id, "B");
  // Words are counted between runs of white space, the tab included, which gives three; the text
  // itself is stored with its spacing unchanged.
  update_history_text(&history, id, " three  words\there ");
  // An id without a row changes nothing and adds nothing, so the search below still finds one row.
  update_history_text(&history, id + 1, "no such row");
  auto locked = history.lock();
  auto rows = store::history::search_dictations(locked.db(), "", 0, 10).value();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].heard, "A");
  EXPECT_EQ(rows[0].text, " three  words\there ");
  EXPECT_EQ(rows[0].words, 3);

  update_history_text(nullptr, id, "nothing to write to"); // no history: nothing happens
}

} // namespace
} // namespace tessaly::dictation::polish
