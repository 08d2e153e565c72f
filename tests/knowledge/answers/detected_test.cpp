// The answer to a detected question as the command runs it: the documents chosen for it, the
// sign-in it needs, and the log and timing lines of detection and answering.
#include "src/knowledge/answers/detected.h"

#include "src/cloud/perf/perf.h"
#include "tests/knowledge/answers/fixture.h"
#include "tests/support/log_capture.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <regex>

namespace tessaly::knowledge {
namespace {

using testing::AnswerFixture;
using testing::cloud_reply;
using testing::Line;

// The name and status are what tell rows apart. Every row has the same id and added_at, so age in
// the test below comes from position alone.
DocumentRow row(std::string name, DocumentStatus status = DocumentStatus::Ready) {
  return {.id = 0,
          .name = std::move(name),
          .status = status,
          .error = {},
          .added_at = 0,
          .passages = 1};
}

TEST(ChooseAnswerDocuments, NamedReadyDocumentsElseTheNewestFive) {
  using Names = std::vector<std::string>;
  std::vector<DocumentRow> rows;
  for (const char *name : {"g", "f", "e", "d", "c", "b", "a"}) // newest first
    rows.push_back(row(name));
  // The list becomes g, f, indexing, e, d, c, b, a. Taking five rows before dropping those not
  // ready would leave g, f, e, d and lose c, so the filter has to come first.
  rows.insert(rows.begin() + 2, row("indexing", DocumentStatus::Indexing));
  rows.push_back(row("failed", DocumentStatus::Failed));
  struct Case {
    const char *name;
    std::optional<Names> option;
    Names chosen;
  };
  // An empty list and an absent one differ: the first means no documents, the second leaves the
  // choice open. Named documents keep the order of the list, not the age order, so a, c, b stays
  // as written and g, the sixth, is cut although it is the newest.
  const std::vector<Case> cases = {
      {"an empty list: none", Names{}, {}},
      {"absent: the five newest ready", std::nullopt, {"g", "f", "e", "d", "c"}},
      {"only documents not ready: the newest",
       Names{"indexing", "failed", "gone"},
       {"g", "f", "e", "d", "c"}},
      {"six of seven named: the first five named",
       Names{"a", "c", "b", "e", "f", "g"},
       {"a", "c", "b", "e", "f"}},
      {"a name twice is taken twice", Names{"b", "failed", "b"}, {"b", "b"}},
      {"exact names only", Names{"A", "b "}, {"g", "f", "e", "d", "c"}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(choose_answer_documents(c.option, rows), c.chosen) << c.name;
}

struct DetectedQuestions : AnswerFixture {
  std::int64_t live = 0;

  // The base goes first because it creates the client that answer() dereferences.
  void SetUp() override {
    AnswerFixture::SetUp();
    live = files.meeting("Weekly", 1'709'474'700'000,
                         {Line{.start_ms = 59'000, .text = "What is the launch budget?"}});
    cloud.reply("POST", "/v1/answers", cloud_reply(R"({"answer":"Forty thousand."})"));
  }

  // Hands over the client itself, not a ready call context as the live tests do, so fetching the
  // token is part of what runs here.
  Result<store::AnswerEntry> answer(Question question, Options options = {}) {
    return answer_detected_question(*api, stores(),
                                    {.note_id = live,
                                     .question = std::move(question),
                                     .mode = AnswerMode::KnowledgeAi,
                                     .options = std::move(options)});
  }
};

TEST_F(DetectedQuestions, SignedOutGivesTheTokensTextAndNothingElse) {
  // The client's token callback reads this member at each call, so setting it after SetUp is
  // enough and no new connection is needed.
  token = tl::unexpected(cloud::api::TokenUnavailable{});
  tessaly::testing::LogCapture logs;
  // All three instants are given, so the missing log lines below can only come from the refusal
  // and not from an unknown time.
  auto refused =
      answer({.text = "What?", .speaker = "Them", .time_ms = 1, .end_ms = 2, .fired_ms = 3});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Not authenticated");
  EXPECT_TRUE(cloud.requests().empty());
  EXPECT_FALSE(logs.contains("answer_done")) << logs.all();
  EXPECT_FALSE(logs.contains("answers: question ended")) << logs.all();
}

TEST_F(DetectedQuestions, LogsDetectionAndAnsweringWhenBothInstantsAreKnown) {
  tessaly::testing::LogCapture logs;
  // The question is sent at 60'500, before it ends at 61'000. The difference is -500 ms, which has
  // to be logged as detect_ms=0.
  ASSERT_TRUE(answer({.text = "What is the launch budget?",
                      .speaker = "Them",
                      .time_ms = 59'000,
                      .end_ms = 61'000,
                      .fired_ms = 60'500}));
  const auto info = logs.messages(LogLevel::Info);
  // Answered: the instant it was sent plus the command's own time, however long that took.
  EXPECT_TRUE(std::any_of(info.begin(), info.end(), [](const std::string &line) {
    std::smatch found;
    static const std::regex shape{
        R"(answers: question ended 61000, sent 60500, answered (\d+) \(note ms\))"};
    // A quick run may log 60'510, which is before the question's end at 61'000 and still right, so
    // the bound is the instant it was sent.
    return std::regex_match(line, found, shape) && std::stoll(found[1].str()) >= 60'500;
  })) << logs.all();
  std::vector<std::string> done;
  for (const auto &text : logs.texts(cloud::perf::kPerfTarget))
    if (text.starts_with("perf: answer_done ")) done.push_back(text);
  ASSERT_EQ(done.size(), 1u) << logs.all();
  EXPECT_TRUE(done[0].starts_with("perf: answer_done detect_ms=0 command_ms=")) << done[0];
  EXPECT_NE(done[0].find(" t_ms="), std::string::npos) << done[0];

  // Without the instant it was sent at, neither line; a failed answer still logs them.
  logs.clear();
  // fired_ms is left out; the end of the question alone must not produce either line.
  ASSERT_TRUE(answer({.text = "Why?", .speaker = "Them", .time_ms = 300'000, .end_ms = 301'000}));
  EXPECT_FALSE(logs.contains("answer_done")) << logs.all();
  EXPECT_FALSE(logs.contains("question ended")) << logs.all();
  // This swaps in a new client but leaves the token valid, so sign-in passes and the failure comes
  // from the request itself.
  go_offline();
  auto offline = answer({.text = "Who?",
                         .speaker = "Them",
                         .time_ms = 600'000,
                         .end_ms = 600'000,
                         .fired_ms = 601'000});
  ASSERT_FALSE(offline);
  // 601'000 - 600'000 gives 1000. The space at the end keeps a longer number such as 10000 from
  // matching.
  EXPECT_TRUE(logs.contains("perf: answer_done detect_ms=1000 ")) << logs.all();
}

TEST_F(DetectedQuestions, TheAnswerDrawsOnTheChosenDocuments) {
  add_document("budget.md", "The launch budget is forty thousand.\n");
  add_document("costs.md", "Every launch cost goes through the budget owner.\n");
  {
    // The row is written directly and never imported, so it stays 'indexing' with no passages. The
    // block gives the lock back before answer() works on the same knowledge base.
    auto locked = files.kb->lock();
    ASSERT_TRUE(locked.db().execute(
        "INSERT INTO documents (name, status, added_at) VALUES ('draft.md', 'indexing', 5)"));
  }
  // Reads the latest request, so call it right after the answer it checks. It gives one name per
  // passage, sorted because the ranking is not tested here.
  auto sources = [&] {
    std::vector<std::string> names;
    const auto body = nlohmann::json::parse(bodies_to("/v1/answers").back());
    for (const auto &passage : body["passages"])
      names.push_back(passage["source"]);
    std::sort(names.begin(), names.end());
    return names;
  };
  const Question question{
      .text = "What is the launch budget?", .speaker = "Them", .time_ms = 59'000};
  ASSERT_TRUE(answer(question, {.documents = std::vector<std::string>{"costs.md"}}));
  EXPECT_EQ(sources(), (std::vector<std::string>{"costs.md"}));
  // Naming only a document still being indexed falls back to the ready ones.
  ASSERT_TRUE(answer(question, {.documents = std::vector<std::string>{"draft.md"}}));
  EXPECT_EQ(sources(), (std::vector<std::string>{"budget.md", "costs.md"}));
  // An empty list must not fall back as the unusable name above did: the request still goes out,
  // with no passages.
  ASSERT_TRUE(answer(question, {.documents = std::vector<std::string>{}}));
  EXPECT_EQ(sources(), std::vector<std::string>{});
}

} // namespace
} // namespace tessaly::knowledge
