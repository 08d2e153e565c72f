// Live answers against the loopback cloud, over real notes and knowledge files and the designed
// embedding model: the body each mode posts, the documents and past meetings it may draw on, the
// sources the reply names, the longer version of a question winning either way round, the
// failure texts with their log line and metric, the timing line, and a save that fails midway.
#include "src/knowledge/answers/live.h"

#include "src/cloud/perf/perf.h"
#include "src/knowledge/answers/context.h"
#include "tests/knowledge/answers/fixture.h"
#include "tests/support/log_capture.h"

#include <nlohmann/json.hpp>

namespace tessaly::knowledge {
namespace {

using store::AnswerEntry;
using testing::AnswerFixture;
using testing::cloud_reply;
using testing::Line;

// The start of the question's own line in SetUp, so a transcript cut at this instant has to
// include that line.
constexpr std::int64_t kAsked = 100'000;
// A single paragraph, so that it is stored as one passage and passage_id() finds it by its exact
// text. It is also pasted into the expected JSON as it stands, so keep it free of quotes and
// backslashes.
const std::string kBudget = "The launch budget is forty thousand for the first quarter.";

struct LiveAnswers : AnswerFixture {
  std::int64_t live = 0;

  void SetUp() override {
    AnswerFixture::SetUp();
    // The lines cover each speaker label: the mic stream becomes "You", speaker 1 becomes "Speaker
    // 1", the rest "Them". The first starts exactly 60 s before the question (100'000 - 60'000 =
    // 40'000) and is still expected in the last_60s transcript; the last comes after the question
    // and is not.
    live = files.meeting("Weekly", 1'709'474'700'000,
                         {Line{.start_ms = 40'000, .text = "Welcome everyone"},
                          Line{.stream = "mic", .start_ms = 50'000, .text = "Thanks for joining"},
                          Line{.start_ms = 95'000, .text = "Let us talk money.", .speaker = 1},
                          Line{.start_ms = kAsked, .text = "What is the launch budget?"},
                          Line{.start_ms = 130'000, .text = "More after the question"}});
    cloud.reply("POST", "/v1/answers", cloud_reply(R"({"answer":"Forty thousand."})"));
  }

  // The default text has spaces around it, so tests that compare the posted or stored question
  // also check that it is trimmed.
  LiveQuestion asked(AnswerMode mode, Options options = {},
                     std::string text = "  What is the launch budget?  ",
                     std::int64_t at = kAsked) {
    return {.note_id = live,
            .question = {.text = std::move(text), .speaker = "Them", .time_ms = at},
            .mode = mode,
            .options = std::move(options)};
  }

  // The call context is made anew for each run, so a test that reconnects, goes offline or turns
  // the cloud off affects the next run.
  Result<AnswerEntry> run(const LiveQuestion &question) {
    return run_live_answer(question, call(), stores());
  }

  // EXPECT_FALSE notes the failure but carries on, and back() on an empty vector is undefined,
  // hence the null value when nothing was posted.
  nlohmann::json last_body() {
    auto bodies = bodies_to("/v1/answers");
    EXPECT_FALSE(bodies.empty());
    return bodies.empty() ? nlohmann::json() : nlohmann::json::parse(bodies.back());
  }

  // Keeps the order in which the passages were sent; a test that does not care about it sorts the
  // result itself.
  std::vector<std::string> sent_sources() {
    std::vector<std::string> sources;
    const auto body = last_body();
    for (const auto &passage : body["passages"])
      sources.push_back(passage["source"]);
    return sources;
  }
};

// Compared as text within the whole body, so the order of the keys and the spacing matter as well
// as the values.
const std::string kAllLines =
    R"([{"speaker":"Them","text":"Welcome everyone"},{"speaker":"You","text":"Thanks for joining"},)"
    R"({"speaker":"Speaker 1","text":"Let us talk money."},)"
    R"({"speaker":"Them","text":"What is the launch budget?"},)"
    R"({"speaker":"Them","text":"More after the question"}])";
const std::string kLinesToTheQuestion =
    R"([{"speaker":"Them","text":"Welcome everyone"},{"speaker":"You","text":"Thanks for joining"},)"
    R"({"speaker":"Speaker 1","text":"Let us talk money."},)"
    R"({"speaker":"Them","text":"What is the launch budget?"}])";

TEST_F(LiveAnswers, EachModePostsItsBody) {
  add_document("budget.md", kBudget + "\n");
  // The id is made by the database during import, so it is looked up and put into the expected
  // body, where it is sent as a string.
  const auto id = passage_id(kBudget);
  const Options options{
      .answer_length = "short", .meeting_type = "standup", .instructions = "  be brief \n"};
  struct Case {
    AnswerMode mode;
    std::string body;
    std::string stored_question;
  };
  // The document is there for every mode, yet only knowledge_ai may send a passage of it. In
  // last_60s the typed question is dropped: an empty one is posted and a fixed label is stored in
  // its place.
  const std::vector<Case> cases = {
      {AnswerMode::KnowledgeAi,
       R"({"question":"What is the launch budget?","mode":"knowledge_ai","passages":[{"id":")" +
           std::to_string(id) + R"(","source":"budget.md","text":")" + kBudget +
           R"("}],"transcript":)" + kAllLines +
           R"(,"answerLength":"short","aiModel":null,"meetingType":"standup","facts":null,)"
           R"("instructions":"be brief"})",
       "What is the launch budget?"},
      {AnswerMode::AiOnly,
       R"({"question":"What is the launch budget?","mode":"ai_only","passages":[],"transcript":)" +
           kAllLines +
           R"(,"answerLength":"short","aiModel":null,"meetingType":"standup","facts":null,)"
           R"("instructions":"be brief"})",
       "What is the launch budget?"},
      {AnswerMode::Last60s,
       R"({"question":"","mode":"last_60s","passages":[],"transcript":)" + kLinesToTheQuestion +
           R"(,"answerLength":"short","aiModel":null,"meetingType":"standup","facts":null,)"
           R"("instructions":"be brief"})",
       "Latest question (last 60 s)"},
  };
  for (const auto &c : cases) {
    // Without this the count of one request below would fail from the second mode on.
    cloud.clear_requests();
    auto entry = run(asked(c.mode, options));
    ASSERT_TRUE(entry) << entry.error().message;
    const auto requests = cloud.requests_to("/v1/answers");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body, c.body) << answer_mode_text(c.mode);
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer token-1");
    EXPECT_EQ(requests[0].header("X-Note-Id"), std::to_string(live));
    EXPECT_EQ(entry->question, c.stored_question);
    // The second mode asks the same text at the same instant as the first, whose answer is already
    // stored. The entry given back must carry the new mode, so at equal length the new answer
    // wins.
    EXPECT_EQ(entry->mode, answer_mode_text(c.mode));
    EXPECT_EQ(entry->speaker, "Them");
    EXPECT_EQ(entry->answer, "Forty thousand.");
  }
  // Blank instructions are left out, absent options are null.
  cloud.clear_requests();
  // The question is put at 1 ms, before every line, and the whole transcript is still expected:
  // this mode does not cut it at the question.
  ASSERT_TRUE(run(asked(AnswerMode::AiOnly, Options{.instructions = " \t"}, "Why?", 1)));
  EXPECT_EQ(bodies_to("/v1/answers").at(0),
            R"({"question":"Why?","mode":"ai_only","passages":[],"transcript":)" + kAllLines +
                R"(,"answerLength":null,"aiModel":null,"meetingType":null,"facts":null})");
}

TEST_F(LiveAnswers, ANoteKeptAsHeardGetsOnlyKnowledgeAnswers) {
  // Has no WHERE because the fixture has made a single note so far.
  files.notes_sql("UPDATE notes SET cleanup_mode = 'local_only'");
  for (auto mode : {AnswerMode::AiOnly, AnswerMode::Last60s}) {
    auto refused = run(asked(mode));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, kKeptAsHeard);
  }
  // The refusal has to come before the request; an error after posting would already have sent the
  // transcript out.
  EXPECT_TRUE(cloud.requests_to("/v1/answers").empty());
  ASSERT_TRUE(run(asked(AnswerMode::KnowledgeAi)));
  // The answer is still allowed, but the meeting's lines stay behind: the transcript is an empty
  // array, not a missing key.
  EXPECT_EQ(last_body()["transcript"], nlohmann::json::array());
  auto missing = run_live_answer({.note_id = 999}, call(), stores());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No such note");
}

TEST_F(LiveAnswers, DrawsOnTheChosenDocumentsAndOtherMeetingsOnly) {
  add_document("budget.md", kBudget + "\n");
  add_document("costs.md", "Every launch cost goes through the budget owner.\n");
  const auto planning =
      files.meeting("Planning", 1'709'000'000'000,
                    {Line{.start_ms = 61'500, .text = "the launch budget was approved"}});
  index_meeting(planning);
  index_meeting(live); // its own passages are never sent back to it
  // The label ends with the passage's start as minutes and seconds: 61'500 ms is 1 min 1 s, with
  // the half second dropped.
  const std::string planning_label = meeting_document_name(files.load(planning)) + " 01:01";

  ASSERT_TRUE(run(asked(AnswerMode::KnowledgeAi)));
  // The planning meeting is indexed by now but must not appear, because past meetings were not
  // asked for. Sorted, since the rank of the two documents does not matter here.
  auto sent = sent_sources();
  std::sort(sent.begin(), sent.end());
  EXPECT_EQ(sent, (std::vector<std::string>{"budget.md", "costs.md"}));

  // One usable name is enough to prevent the fallback: gone.md is ignored and budget.md is not
  // brought in instead.
  ASSERT_TRUE(run(asked(AnswerMode::KnowledgeAi,
                        Options{.past_meetings = true,
                                .documents = std::vector<std::string>{"costs.md", "gone.md"}})));
  // Not sorted on purpose: document passages come before those of meetings, which
  // StoresTheSourcesTheReplyUsed relies on.
  EXPECT_EQ(sent_sources(), (std::vector<std::string>{"costs.md", planning_label}));

  // The two options are independent: choosing no documents does not shut out past meetings.
  ASSERT_TRUE(run(asked(AnswerMode::KnowledgeAi,
                        Options{.past_meetings = true, .documents = std::vector<std::string>{}})));
  EXPECT_EQ(sent_sources(), (std::vector<std::string>{planning_label}));
}

TEST_F(LiveAnswers, StoresTheSourcesTheReplyUsed) {
  add_document("budget.md", kBudget + "\n");
  const auto planning =
      files.meeting("Planning", 1'709'000'000'000,
                    {Line{.start_ms = 61'500, .text = "the launch budget was approved"}});
  index_meeting(planning);
  const auto document_id = std::to_string(passage_id(kBudget));
  const std::string planning_label = meeting_document_name(files.load(planning)) + " 01:01";
  struct Case {
    std::string reply;
    std::vector<std::string> sources;
  };
  // An id that was not among the passages sent, such as 999, is ignored. A reply without "used"
  // stores no sources, rather than everything that was sent.
  const std::vector<Case> cases = {
      {R"({"answer":"a","used":[")" + document_id + R"(","999"]})", {"budget.md"}},
      {R"({"answer":"a"})", {}},
      {R"({"answer":"a","used":["999"]})", {}},
  };
  std::int64_t at = 0;
  for (const auto &c : cases) {
    cloud.reply("POST", "/v1/answers", cloud_reply(c.reply));
    at += 100'000; // far apart, so no answer replaces another
    auto entry = run(asked(AnswerMode::KnowledgeAi, Options{.past_meetings = true},
                           "What is the launch budget?", at));
    ASSERT_TRUE(entry) << entry.error().message;
    std::vector<std::string> sources;
    for (const auto &source : entry->sources)
      sources.push_back(source.source);
    EXPECT_EQ(sources, c.sources) << c.reply;
  }
  // The meeting passage is stored under its label.
  const std::string meeting_id = last_body()["passages"].back()["id"];
  // The id of the meeting passage is taken from the last request, where it comes after the
  // document's. The scripted reply then names it as used.
  cloud.reply("POST", "/v1/answers",
              cloud_reply(R"({"answer":"a","used":[")" + meeting_id + R"("]})"));
  auto entry = run(asked(AnswerMode::KnowledgeAi, Options{.past_meetings = true},
                         "What is the launch budget?", 900'000));
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->sources, (std::vector<store::Source>{{planning_label, std::nullopt}}));
  EXPECT_EQ(stored_answers(live).back(), *entry);
}

std::vector<std::string> answer_timing(const tessaly::testing::LogCapture &logs) {
  std::vector<std::string> lines;
  for (const auto &text : logs.texts(cloud::perf::kPerfTarget))
    if (text.starts_with("perf: answer_live ")) lines.push_back(text);
  return lines;
}

// Fields not set here keep their defaults, so an entry built again from the same values compares
// equal to the one read back.
AnswerEntry stored(std::int64_t at, std::string question, std::string answer) {
  AnswerEntry entry;
  entry.asked_ms = at;
  entry.speaker = "Them";
  entry.question = std::move(question);
  entry.answer = std::move(answer);
  entry.mode = "ai_only";
  return entry;
}

TEST_F(LiveAnswers, TheLongerVersionOfAQuestionStaysEitherWayRound) {
  const std::string shorter = "What is the launch budget?";
  const std::string longer = "So what is the launch budget for next year?";
  {
    auto locked = files.notes->lock();
    // Stored out of time order, so the order checked below, 50'000 before 100'000, has to come
    // from loading and not from insertion.
    ASSERT_TRUE(store::insert_answer(locked.db(), live, stored(kAsked, shorter, "old")));
    ASSERT_TRUE(store::insert_answer(locked.db(), live, stored(50'000, "Unrelated?", "u")));
  }
  auto replaced = run(asked(AnswerMode::AiOnly, {}, longer, 108'000));
  ASSERT_TRUE(replaced) << replaced.error().message;
  // The new answer was asked at 108'000 but takes over the time of the one it replaces, so it
  // keeps that place in the list.
  EXPECT_EQ(replaced->asked_ms, kAsked);
  auto answers = stored_answers(live);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].question, "Unrelated?");
  EXPECT_EQ(answers[1], *replaced);
  EXPECT_EQ(answers[1].question, longer);
  EXPECT_EQ(answers[1].answer, "Forty thousand.");

  // The shorter version answered afterwards yields to the longer one already stored.
  cloud.reply("POST", "/v1/answers", cloud_reply(R"({"answer":"late"})"));
  // Asked 5 s before the stored question this time. The "late" reply is thrown away and the caller
  // gets the stored entry, so what it shows agrees with the database.
  auto kept = run(asked(AnswerMode::AiOnly, {}, shorter, 95'000));
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, answers[1]);
  EXPECT_EQ(stored_answers(live), answers);
}

TEST_F(LiveAnswers, AFailedSaveKeepsTheAnswersItWouldReplace) {
  const std::string shorter = "What is the launch budget?";
  {
    auto locked = files.notes->lock();
    ASSERT_TRUE(store::insert_answer(locked.db(), live, stored(kAsked, shorter, "old")));
  }
  // Created after the first insert, which it would refuse too. ABORT undoes just the failing
  // statement, so a delete of the old answer made before it would stay unless the whole save is
  // one transaction that is rolled back.
  files.notes_sql("CREATE TRIGGER refuse_answers BEFORE INSERT ON answers BEGIN "
                  "SELECT RAISE(ABORT, 'the disk is full'); END");
  auto failed =
      run(asked(AnswerMode::AiOnly, {}, "So what is the launch budget for next year?", 108'000));
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message.find("the disk is full"), std::string::npos)
      << failed.error().message;
  EXPECT_EQ(stored_answers(live), (std::vector<AnswerEntry>{stored(kAsked, shorter, "old")}));
}

TEST_F(LiveAnswers, FailedRequestsGiveTheirTexts) {
  struct Case {
    const char *name;
    int status; // 0: nothing listens; -1: the Cloud switch is off
    std::string text;
    std::string warning; // empty: no warning and no metric
  };
  // For 503 and 401 the user sees the same general text, and the cause goes to the log alone.
  // Being offline or switched off is an expected state, so it has its own text and neither warns
  // nor counts as an error.
  const std::vector<Case> cases = {
      {"server error", 503, std::string(kAnswerNotWritten), "answers: no answer: HTTP status"},
      {"session ended", 401, std::string(kAnswerNotWritten),
       "answers: no answer: Your session ended. Sign in again, then try again."},
      {"offline", 0, std::string(kNoInternetForAnswer), ""},
      {"cloud off", -1, std::string(kCloudDisabled), ""},
  };
  for (const auto &c : cases) {
    // Starts each case with a new client that is online and enabled, so the state set by one case
    // does not reach the next.
    connect(cloud.base_url());
    if (c.status == 0) go_offline();
    if (c.status == -1) cloud::api::set_cloud_enabled(*api, false);
    if (c.status > 0) cloud.reply("POST", "/v1/answers", cloud_reply("{}", c.status));
    // The metrics pile up over the cases, so each one is judged by the difference.
    const auto metrics_before = metric_count();
    tessaly::testing::LogCapture logs;
    auto failed = run(asked(AnswerMode::AiOnly));
    ASSERT_FALSE(failed) << c.name;
    EXPECT_EQ(failed.error().message, c.text) << c.name;
    const auto warnings = logs.messages(LogLevel::Warn);
    const bool warned = std::any_of(warnings.begin(), warnings.end(), [](const std::string &line) {
      return line.starts_with("answers: no answer: ");
    });
    EXPECT_EQ(warned, !c.warning.empty()) << c.name << "\n" << logs.all();
    if (!c.warning.empty()) {
      EXPECT_TRUE(logs.contains(c.warning)) << logs.all();
    }
    EXPECT_EQ(metric_count() - metrics_before, c.warning.empty() ? 0u : 1u) << c.name;
    if (!c.warning.empty()) {
      // metric_count() takes this same mutex, which is not recursive, so it must not be called
      // while the lock is held.
      std::lock_guard hold(metrics_lock);
      const auto *error = std::get_if<cloud::metric::AppError>(&metrics.back());
      ASSERT_NE(error, nullptr);
      EXPECT_EQ(error->kind, cloud::MetricStage::Answer);
    }
    // The timing line holds the steps up to the request, and nothing names the question.
    const auto timing = answer_timing(logs);
    ASSERT_EQ(timing.size(), 1u) << logs.all();
    EXPECT_TRUE(timing[0].starts_with("perf: answer_live note_read=")) << timing[0];
    EXPECT_NE(timing[0].find(" search="), std::string::npos) << timing[0];
    // With total right after passages=0, there is no step for the request or the save, as neither
    // was completed.
    EXPECT_NE(timing[0].find(" passages=0 total="), std::string::npos) << timing[0];
    EXPECT_EQ(timing[0].find("post="), std::string::npos) << timing[0];
    EXPECT_FALSE(logs.contains("launch budget")) << logs.all();
  }
  EXPECT_TRUE(stored_answers(live).empty());
}

TEST_F(LiveAnswers, TheTimingLineOfAStoredAnswerHasEveryStep) {
  add_document("budget.md", kBudget + "\n");
  tessaly::testing::LogCapture logs;
  ASSERT_TRUE(run(asked(AnswerMode::KnowledgeAi)));
  const auto timing = answer_timing(logs);
  ASSERT_EQ(timing.size(), 1u) << logs.all();
  // The pieces are checked one by one because the times between them vary; " passages=1 post="
  // also fixes that the request follows the search.
  for (const char *step : {"note_read=", " search=", " passages=1 post=", " save=", " total="})
    EXPECT_NE(timing[0].find(step), std::string::npos) << timing[0];
  // Logs must not carry what was said or answered. These words are in the question and in the
  // document passage, so the check covers both.
  EXPECT_FALSE(logs.contains("launch budget")) << logs.all();
  EXPECT_FALSE(logs.contains("Forty thousand")) << logs.all();
}

} // namespace
} // namespace tessaly::knowledge
