// Questions across meetings and documents against the loopback cloud, over real knowledge and
// notes files and the designed embedding model: no request when nothing is found, the body with
// "mm:ss" meeting labels, the sources the reply used, and the failure texts.
#include "src/knowledge/answers/across.h"

#include "src/knowledge/answers/live.h"
#include "tests/knowledge/answers/fixture.h"
#include "tests/support/log_capture.h"

#include <nlohmann/json.hpp>

namespace tessaly::knowledge {
namespace {

using testing::AnswerFixture;
using testing::cloud_reply;
using testing::Line;

// Both texts hold the words "launch budget", so one question can find the meeting line and the
// document line at once.
constexpr std::string_view kAskPath = "/v1/notes/ask";
const std::string kMeetingLine = "the launch budget was approved by finance";
const std::string kDocument = "The launch budget is forty thousand for the first quarter.";

// ask() runs the real search and request over the fixture's files, model and API, so a test has to
// add and index its texts before it asks.
struct AcrossMeetings : AnswerFixture {
  Result<std::string> ask(std::string_view question,
                          const std::optional<std::string> &facts = std::nullopt) {
    return ask_across_meetings(*api, files.kb, *model, question, facts);
  }

  // A meeting whose one passage starts 62 min 5 s in; its document name.
  std::string add_meeting() {
    // 3,725,000 ms is 3,725 s, which is 62 min 5 s. A time past the hour shows whether the label
    // wraps its minutes: it has to read 62:05, not 1:02:05.
    const auto id = files.meeting("Planning", 1'709'000'000'000,
                                  {Line{.start_ms = 3'725'000, .text = kMeetingLine}});
    // A meeting saved to the notes file is not yet searchable; this step puts its passage into the
    // knowledge that ask() searches.
    index_meeting(id);
    return meeting_document_name(files.load(id));
  }
};

TEST_F(AcrossMeetings, NothingFoundSendsNoRequest) {
  // The knowledge is still empty here, so a proper question and one of white space fail in the
  // same way.
  for (std::string_view question : {"What is the launch budget?", "  \t "}) {
    auto none = ask(question);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, kNothingInKnowledge);
  }
  // A question of white space alone goes through the search too, and finds nothing.
  add_document("budget.md", kDocument + "\n");
  auto blank = ask(" \n ");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().message, kNothingInKnowledge);
  // The list covers the whole test, so none of the three questions reached the cloud.
  EXPECT_TRUE(cloud.requests().empty());
}

TEST_F(AcrossMeetings, SendsTheTrimmedQuestionWithLabelledPassages) {
  const std::string name = add_meeting();
  // The passage is stored with its speaker label in front, so the id is looked up by the labelled
  // text, not by the bare line.
  const auto passage = passage_id("Them: " + kMeetingLine);
  // This one reply serves both questions below.
  cloud.reply("POST", std::string(kAskPath), cloud_reply(R"({"answer":"Forty thousand."})"));
  auto answered = ask("  What was the launch budget?\n");
  ASSERT_TRUE(answered) << answered.error().message;
  // The reply names no used passages, so the sources are an empty array, though a passage was
  // sent.
  EXPECT_EQ(*answered, R"({"answer":"Forty thousand.","sources":[]})");
  ASSERT_TRUE(ask("launch budget", "We use euros."));
  const auto requests = cloud.requests_to(std::string(kAskPath));
  ASSERT_EQ(requests.size(), 2u);
  // In the request the passage id is a JSON string, and the source is the meeting's name followed
  // by its start time.
  const std::string passages = R"([{"id":")" + std::to_string(passage) + R"(","source":")" + name +
                               R"( 62:05","text":"Them: )" + kMeetingLine + R"("}])";
  // The body is compared as raw text, so key order counts too, and absent facts must be sent as
  // null, not left out.
  EXPECT_EQ(requests[0].body, R"({"question":"What was the launch budget?","passages":)" +
                                  passages + R"(,"facts":null})");
  EXPECT_EQ(requests[1].body, R"({"question":"launch budget","passages":)" + passages +
                                  R"(,"facts":"We use euros."})");
  // The question belongs to no single note, yet the header is still sent, with 0.
  EXPECT_EQ(requests[0].header("X-Note-Id"), "0");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer token-1");
}

TEST_F(AcrossMeetings, SourcesAreTheUsedHitsInTheSearchsOrder) {
  const std::string name = add_meeting();
  add_document("budget.md", kDocument + "\n");
  const auto meeting_passage = std::to_string(passage_id("Them: " + kMeetingLine));
  const auto document_passage = std::to_string(passage_id(kDocument));
  // No passage that was sent has the id 999, so two ids in "used" give one source.
  cloud.reply("POST", std::string(kAskPath),
              cloud_reply(R"({"answer":"a","used":["999",")" + meeting_passage + R"("]})"));
  auto answered = ask("What is the launch budget?");
  ASSERT_TRUE(answered) << answered.error().message;
  // ordered_json keeps the keys as they were written; plain nlohmann::json would sort them and the
  // key order check below would fail.
  const auto result = nlohmann::ordered_json::parse(*answered);
  ASSERT_EQ(result["sources"].size(), 1u);
  const auto &source = result["sources"][0];
  std::vector<std::string> keys;
  for (const auto &[key, value] : source.items())
    keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "source", "text", "section", "page", "score",
                                            "noteId", "startMs"}));
  // dump() of a number has no quotes, so this also proves that the id is a number here, unlike in
  // the request.
  EXPECT_EQ(source["id"].dump(), meeting_passage);
  EXPECT_EQ(source["source"], name); // without the time
  EXPECT_EQ(source["startMs"], 3'725'000);

  // Both used: in the order the search gave them, whatever the order of "used".
  cloud.reply("POST", std::string(kAskPath),
              cloud_reply(R"({"answer":"a","used":[")" + document_passage + R"(",")" +
                          meeting_passage + R"("]})"));
  auto both = ask("What is the launch budget?");
  ASSERT_TRUE(both);
  // The search's order is read from the last request's passages, so the test needs no fixed
  // ranking of the two hits.
  const auto sent = nlohmann::json::parse(cloud.requests_to(std::string(kAskPath)).back().body);
  std::vector<std::string> sent_ids, source_ids;
  for (const auto &passage : sent["passages"])
    sent_ids.push_back(passage["id"]);
  const auto both_result = nlohmann::json::parse(*both);
  for (const auto &hit : both_result["sources"])
    source_ids.push_back(hit["id"].dump());
  EXPECT_EQ(source_ids, sent_ids);
  // Without this, two equally empty lists would pass the comparison above.
  EXPECT_EQ(source_ids.size(), 2u);
}

TEST_F(AcrossMeetings, FailuresGiveTheirTexts) {
  add_document("budget.md", kDocument + "\n");
  const std::string question = "What is the launch budget?";
  {
    // The token is put back at the end of the block so that the cases after it fail for their own
    // reasons.
    token = tl::unexpected(cloud::api::TokenUnavailable{});
    auto refused = ask(question);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Not authenticated");
    token = std::string("token-1");
  }
  go_offline();
  EXPECT_EQ(ask(question).error().message, kNoInternetForAnswer);
  connect(cloud.base_url());
  cloud::api::set_cloud_enabled(*api, false);
  EXPECT_EQ(ask(question).error().message, kCloudDisabled);
  // This has to come before the 503 case, which does reach the server; the three failures so far
  // must not.
  EXPECT_TRUE(cloud.requests().empty());

  // A new connection is needed because the cloud was switched off on the last one.
  connect(cloud.base_url());
  cloud.reply("POST", std::string(kAskPath), cloud_reply("{}", 503));
  // The capture starts only now, so warnings from the earlier failures can't add to the count of
  // one.
  tessaly::testing::LogCapture logs;
  EXPECT_EQ(ask(question).error().message, kAnswerNotWritten);
  std::vector<std::string> warnings;
  for (const auto &line : logs.messages(LogLevel::Warn))
    if (line.starts_with("answers: ")) warnings.push_back(line);
  ASSERT_EQ(warnings.size(), 1u) << logs.all();
  EXPECT_TRUE(warnings[0].starts_with("answers: no answer across meetings: HTTP status server"))
      << warnings[0];
  // The question and the document both contain these words, so their absence shows that neither
  // text was logged.
  EXPECT_FALSE(logs.contains("launch budget")) << logs.all();
}

} // namespace
} // namespace tessaly::knowledge
