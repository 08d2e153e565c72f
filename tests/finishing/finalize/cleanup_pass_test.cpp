// The cleanup of a note's untidied lines before its notes are written, against the loopback
// cloud: what each batch sends, what is stored, and that a failed batch stops nothing.
#include "src/finishing/finalize/cleanup_pass.h"

#include "src/finishing/finalize/note_edits.h"
#include "src/store/notes/notes.h"
#include "tests/finishing/finalize/fixture.h"
#include "tests/support/log_capture.h"

#include <nlohmann/json.hpp>

namespace tessaly::finishing {
namespace {

using testing::answer;
using testing::FinishingFixture;
using testing::generated_reply;

// Hooks the real clean_note_lines and a one-word dictionary into the finisher, so that
// run_finalize first sends a note's uncleaned lines to kCleanupPath and then asks for the notes at
// kFinalizePath. Tests script both routes, run the note and read the stored clean_text back.
// Without the hook set in SetUp the cleanup under test wouldn't be reached through the finisher.
struct CleanupPass : FinishingFixture {
  void SetUp() override {
    // The base goes first, because the lines below write into its `finisher`.
    FinishingFixture::SetUp();
    finisher->clean_lines = [this](const CloudCall &call, std::int64_t note_id,
                                   const std::vector<std::string> &entries) {
      return clean_note_lines(*store, call, note_id, entries);
    };
    // This entry is why stored lines below say "Launch" although the service's reply says
    // "launch".
    finisher->dictionary_words = [] { return std::vector<std::string>{"launch -> Launch"}; };
  }

  std::string clean_text(std::int64_t line) {
    auto locked = store->lock();
    // Two layers of optional: the outer one is empty when the query gives no value, the inner one
    // when the column is NULL. Both come back as "NULL", so a wrong id looks the same as a line
    // that was never tidied.
    auto got = locked.db().query_value<std::optional<std::string>>(
        "SELECT clean_text FROM segments WHERE id = ?1", line);
    return got && *got ? **got : "NULL";
  }

  // Ordered by start time and then id, so ids[0] is the first line spoken and the index can be
  // used to name a line.
  std::vector<std::int64_t> line_ids(std::int64_t note) {
    auto locked = store->lock();
    return *locked.db().query_column<std::int64_t>(
        "SELECT id FROM segments WHERE note_id = ?1 ORDER BY start_ms, id", note);
  }
};

TEST_F(CleanupPass, TidiesTheUncleanedLinesBeforeTheNotesAreWritten) {
  const auto note = cloud_note(4, 10'000);
  const auto ids = line_ids(note);
  {
    auto locked = store->lock();
    // A line that already has clean text isn't sent again. It shows up below as the batch's
    // context instead, which leaves three of the four lines to send.
    ASSERT_TRUE(store::update_segment_clean_text(locked.db(), ids[0], "Already clean."));
  }
  // The reply tidies two lines, names one that was not sent, and one whose words are gone.
  cloud.reply("POST", std::string(kCleanupPath),
              answer(fmt::format(R"({{"lines":[{{"id":{0},"text":"We talked about the launch )"
                                 R"(plan today."}},[{1},"Nothing like it"],)"
                                 R"({{"id":999,"text":"x"}},{{"id":{2},"text":"we talked )"
                                 R"(about the launch plan today","extra":1}}]}})",
                                 ids[1], ids[2], ids[3])));
  cloud.reply("POST", std::string(kFinalizePath), answer(generated_reply("m")));

  ASSERT_TRUE(run_finalize(*finisher, note, FinalizeMode::ForCommand));

  auto sent = cloud.requests_to(std::string(kCleanupPath));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("X-Note-Id"), std::to_string(note));
  const auto body = nlohmann::ordered_json::parse(sent[0].body);
  EXPECT_EQ(body.size(), 2u);
  ASSERT_EQ(body["segments"].size(), 3u);
  // The first line sent is ids[1], the second of the note, with its raw text and its own times.
  // Comparing the dump fixes the key order as well.
  EXPECT_EQ(body["segments"][0].dump(),
            fmt::format(R"({{"id":{},"start_ms":10000,"end_ms":15000,"stream":"system",)"
                        R"("text":"we talked about the launch plan today"}})",
                        ids[1]));
  EXPECT_EQ(body["context"], "mic: Already clean.");

  EXPECT_EQ(clean_text(ids[0]), "Already clean.");
  // Its sentence runs on into the next line of its stream: no full stop, no added capital.
  EXPECT_EQ(clean_text(ids[1]), "we talked about the Launch plan today");
  // The offered text shares no words with what was said, so it is refused and the line stays
  // without clean text. It also came as an array, so the refusal is about the words and not the
  // form.
  EXPECT_EQ(clean_text(ids[2]), "NULL");
  // The unknown "extra" key doesn't cost this line its text.
  EXPECT_EQ(clean_text(ids[3]), "we talked about the Launch plan today");
  EXPECT_EQ(status_of(note), "ready");
}

TEST_F(CleanupPass, AFailedBatchKeepsItsRawLinesAndTheNextIsStillSent) {
  const auto note = cloud_note(40, 10'000); // 40 lines of 5 s: three batches
  int calls = 0;
  // The handler counts the batches and fails the second, so there is one good batch before the
  // failure and one after it.
  cloud.handle("POST", std::string(kCleanupPath), [&](const auto &) {
    ++calls;
    return calls == 2 ? answer("{}", 502) : answer(R"({"lines":[]})");
  });
  cloud.reply("POST", std::string(kFinalizePath), answer(generated_reply("m")));
  // In place before the run, so that the message about the failed batch is caught.
  tessaly::testing::LogCapture log;
  ASSERT_TRUE(run_finalize(*finisher, note, FinalizeMode::ForCommand));
  // Three calls for three batches: the failed one is neither sent again nor allowed to end the
  // pass. A retry would have made this four.
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(log.count("notes: regenerate cleanup failed, keeping raw lines"), 1u);
  EXPECT_EQ(status_of(note), "ready");

  // A note kept as heard is never sent for cleanup.
  const auto local = cloud_note(3, 10'000, "local_only");
  // Calls the cleanup directly, without run_finalize, so the result shows that clean_note_lines
  // itself turns a "local_only" note away. The count below stays at three.
  EXPECT_TRUE(clean_note_lines(*store, CloudCall{*api, "t"}, local, {}).empty());
  EXPECT_EQ(calls, 3);
}

TEST_F(CleanupPass, ALineTheUserEditsWhileTheRequestIsOutKeepsTheEdit) {
  const auto note = cloud_note(3, 10'000);
  const auto ids = line_ids(note);
  // The line edit needs a sink and a dictionary. This sink accepts what it is given without
  // sending it, and the dictionary starts empty and is separate from the finisher's words.
  cloud::MetricSink sink{"cpu_only", [](std::string_view, std::string_view) { return true; }};
  engine::Dictionary dictionary;
  const std::string tidied = "We talked about the launch plan today.";
  // Editing from inside the handler puts the edit between the sending of the batch and the storing
  // of its reply on every run, with no timing involved.
  cloud.handle("POST", std::string(kCleanupPath), [&](const auto &) {
    // The user corrects the second line on the page while the batch is with the service.
    EXPECT_TRUE(
        learn_from_line_edit(*store, sink, ids[1], "we talked about the lunch plan", dictionary));
    // The reply offers the same good text for both lines. The second would be accepted on its
    // words, so the edit alone is what keeps it out.
    return answer(fmt::format(R"({{"lines":[{{"id":{},"text":"{}"}},{{"id":{},"text":"{}"}}]}})",
                              ids[0], tidied, ids[1], tidied));
  });
  cloud.reply("POST", std::string(kFinalizePath), answer(generated_reply("m")));

  ASSERT_TRUE(run_finalize(*finisher, note, FinalizeMode::ForCommand));
  EXPECT_EQ(cloud.requests_to(std::string(kCleanupPath)).size(), 1u);
  // The untouched neighbour still takes its text from this reply, so one edited line doesn't
  // discard the batch.
  EXPECT_EQ(clean_text(ids[0]), "we talked about the Launch plan today");
  EXPECT_EQ(clean_text(ids[1]), "we talked about the lunch plan");
  EXPECT_EQ(status_of(note), "ready");
}

TEST(CleanupReply, IsReadStrictly) {
  struct Case {
    std::string body;
    // The number of lines read; it is 0 for a refused body, because the check below counts a
    // failed read as 0.
    std::size_t lines;
    bool ok;
  };
  // Extra keys are ignored, but a missing "text", a missing "lines" or a repeated key refuses the
  // whole reply. In the form without keys the outer array is the reply, the next is its list and
  // the inner ones are id and text, so [[[1,"a"],[2,"b"]]] holds two lines.
  const std::vector<Case> cases = {
      {R"({"lines":[]})", 0, true},
      {R"({"lines":[{"id":1,"text":"a","more":true}]})", 1, true},
      {R"([[[1,"a"],[2,"b"]]])", 2, true},
      {R"({"lines":[{"id":1}]})", 0, false},
      {R"({"lines":[[1]]})", 0, false},
      {R"({})", 0, false},
      {R"({"lines":[],"lines":[]})", 0, false},
  };
  for (const auto &c : cases) {
    auto read = read_cleanup_response(c.body);
    EXPECT_EQ(read.has_value(), c.ok) << c.body;
    EXPECT_EQ(read ? read->size() : 0u, c.lines) << c.body;
  }
  cleanup::CleanupBatch batch{
      .items = {{.id = 1, .start_ms = 0, .end_ms = 5, .stream = "mic", .text = "a \"b\""},
                {.id = 2, .start_ms = 5, .end_ms = 9, .stream = "system", .text = "c"}},
      .context = ""};
  // Quotes inside a text are escaped, and "context" is written even when it is empty.
  EXPECT_EQ(write_cleanup_request(batch),
            R"({"segments":[{"id":1,"start_ms":0,"end_ms":5,"stream":"mic","text":"a \"b\""},)"
            R"({"id":2,"start_ms":5,"end_ms":9,"stream":"system","text":"c"}],"context":""})");
}

} // namespace
} // namespace tessaly::finishing
