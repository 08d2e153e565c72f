// Finished meetings indexed into "knowledge.db" from notes read back out of a real "notes.db":
// the notes passage and the transcript windows, which meetings qualify, the vectors, and the
// replacement of a meeting's document as a whole or not at all.
#include "src/knowledge/index/meetings.h"
#include "src/store/notes/notes.h"
#include "tests/knowledge/meeting_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/time_zone.h"

#include <gtest/gtest.h>

namespace tessaly::knowledge {
namespace {

using testing::Line;
using testing::MeetingFiles;
using testing::StoredPassage;

// The day in a document's name depends on the time zone: at UTC+14 this moment is already 8 March.
// Tests that compare the name or the notes passage therefore set UTC first.
constexpr std::int64_t kMarch7 = 1772877600000; // 2026-03-07 10:00 UTC

// Holds both what the notes passage takes and what it leaves out: the sub-point, the to-do's "me"
// and its "Friday" must not show up in the expected text.
store::NoteOutput written_notes() {
  store::NoteOutput out;
  out.title = "ignored";
  out.type = "meeting";
  out.overview = "We planned the launch.";
  out.summary = {"Launch moves to May.", "Budget holds."};
  out.sections = {{"Timeline", {{"Beta in April", {"sub-point left out"}}, {"GA in May", {}}}}};
  out.decisions = {"Ship in May"};
  out.action_items = {{"Send the plan", "me", std::string("Friday"), std::nullopt}};
  return out;
}

// Counts the calls and answers one vector per text, or fewer when asked.
struct CountingEmbed {
  int calls = 0;
  std::vector<std::size_t> sizes;
  std::size_t drop = 0;
  // The returned operation points back at this object, which must therefore outlive it and stay
  // where it is.
  Embed operation() {
    return [this](std::span<const std::string> texts) -> Result<Vectors, std::string> {
      ++calls;
      sizes.push_back(texts.size());
      // The min keeps the unsigned subtraction from wrapping: one text with a drop of 2 gives no
      // vectors, not a huge count.
      return Vectors(texts.size() - std::min(drop, texts.size()), std::vector<float>{0.6f, 0.8f});
    };
  }
};

// The four lines cover the ways a speaker is named: the microphone is "You", a numbered speaker
// without a name is "Speaker 2", a system line without a number is "Them", and speaker 1 gets the
// name stored for it.
TEST(MeetingIndexing, AReadyCloudMeetingBecomesItsNotesPassageAndTranscriptWindows) {
  tessaly::testing::ScopedTimeZone zone("UTC");
  MeetingFiles f;
  const auto id = f.meeting("Launch review", kMarch7,
                            {{"mic", 0, "Shall we start?"},
                             {"system", 4000, "Yes.", 2},
                             {"system", 9000, "Go on."},
                             {"system", 200000, "Named here.", 1}},
                            written_notes());
  // Must come before the load, since index_note sees only the loaded note and the knowledge base.
  f.notes_sql(fmt::format("INSERT INTO speakers (note_id, idx, name) VALUES ({}, 1, 'Dana')", id));
  CountingEmbed counting;
  const Embed embed = counting.operation();
  index_note(*f.kb, f.load(id), &embed);

  // All three passages, the notes and two windows, go to the model in a single call.
  EXPECT_EQ(counting.calls, 1);
  EXPECT_EQ(counting.sizes, std::vector<std::size_t>{3});
  // The document's added_at is the meeting's start, not the time of indexing.
  EXPECT_EQ(f.documents(id), std::vector<std::string>{
                                 fmt::format("Launch review · 7 Mar|ready|{}|3|null", kMarch7)});
  EXPECT_EQ(f.passages(id),
            (std::vector<StoredPassage>{
                {std::nullopt,
                 "Launch review\n7 Mar\nWe planned the launch.\nLaunch moves to May.\nBudget "
                 "holds.\nTimeline\nBeta in April\nGA in May\nDecision: Ship in May\nTo-do: Send "
                 "the plan",
                 true},
                {0, "You: Shall we start?\nSpeaker 2: Yes.\nThem: Go on.", true},
                {200000, "Dana: Named here.", true}}));
  // Meetings have no questions.
  auto locked = f.kb->lock();
  EXPECT_EQ(locked.db().query_value<std::int64_t>("SELECT count(*) FROM questions").value(), 0);
}

// A window takes the lines less than 150000 ms after its first one: 149999 still joins the window
// opened at 0, while 150000 opens the next. The marker at 300000 is far enough from 150000 to open
// a window, yet the third passage starts at 320000, with the first spoken line. The marker at
// 500000 leaves no passage at all.
TEST(MeetingIndexing, WindowsOpenAtTheirFirstLineAndSkipTheResumedMarker) {
  MeetingFiles f;
  const auto id = f.meeting("Sync", kMarch7,
                            {{"system", 0, "a"},
                             {"system", 50000, "[Resumed]"},
                             {"system", 100000, "b"},
                             {"system", 149999, "c"},
                             {"system", 150000, "d"},
                             {"system", 300000, "[Resumed]"},
                             {"system", 320000, "e"},
                             {"system", 500000, "[Resumed]"}});
  index_note(*f.kb, f.load(id), nullptr);
  EXPECT_EQ(f.passages(id), (std::vector<StoredPassage>{{0, "Them: a\nThem: b\nThem: c", false},
                                                        {150000, "Them: d", false},
                                                        {320000, "Them: e", false}}));
}

// With no lines there is no window, and the fields left empty add no blank lines or labels: only
// the title, the day and the summary remain.
TEST(MeetingIndexing, WrittenNotesAloneGiveOnePassage) {
  tessaly::testing::ScopedTimeZone zone("UTC");
  MeetingFiles f;
  store::NoteOutput bare;
  bare.summary = {"Short."};
  const auto id = f.meeting("Solo", kMarch7, {}, bare);
  index_note(*f.kb, f.load(id), nullptr);
  EXPECT_EQ(f.passages(id),
            (std::vector<StoredPassage>{{std::nullopt, "Solo\n7 Mar\nShort.", false}}));
}

// Each is indexed while it qualifies, then changed: its document goes, another meeting's stays.
TEST(MeetingIndexing, AMeetingThatNoLongerQualifiesLeavesTheBase) {
  struct Case {
    const char *what;
    const char *change;
  };
  // The first three change the note's type or status and keep its line. The last leaves the status
  // alone but, as there are no written notes either, nothing remains to index.
  for (const Case c :
       {Case{"memo", "UPDATE notes SET type = 'memo' WHERE id = {}"},
        Case{"recording again", "UPDATE notes SET status = 'recording' WHERE id = {}"},
        Case{"prepared again", "UPDATE notes SET status = 'prepared' WHERE id = {}"},
        Case{"no lines left", "DELETE FROM segments WHERE note_id = {}"}}) {
    // New files for each case, so no change carries over into the next.
    MeetingFiles f;
    const auto id = f.meeting("Gone", kMarch7, {{"system", 0, "hello"}});
    const auto other = f.meeting("Stays", kMarch7, {{"system", 0, "hi"}});
    index_note(*f.kb, f.load(id), nullptr);
    index_note(*f.kb, f.load(other), nullptr);
    // Without this check, a meeting that was never indexed would pass as one that was removed.
    ASSERT_EQ(f.documents(id).size(), 1u) << c.what;

    f.notes_sql(fmt::format(fmt::runtime(c.change), id));
    index_note(*f.kb, f.load(id), nullptr);
    EXPECT_TRUE(f.documents(id).empty()) << c.what;
    EXPECT_TRUE(f.passages(id).empty()) << c.what;
    EXPECT_EQ(f.passages(other).size(), 1u) << c.what;
  }
}

// Once stopped, a meeting's words are found whatever became of its notes: kept as heard (with
// or without a recorded mode), waiting for the cloud, failed, being written or converted, or
// held for another reason.
TEST(MeetingIndexing, AStoppedMeetingIsIndexedWhateverItsNotesState) {
  // Each change starts from a fresh ready cloud meeting and must give the very same passage, so
  // neither the mode, the status nor the block may affect the result.
  for (const char *change : {"UPDATE notes SET cleanup_mode = 'local_only' WHERE id = {}",
                             "UPDATE notes SET cleanup_mode = NULL WHERE id = {}",
                             "UPDATE notes SET status = 'queued' WHERE id = {}",
                             "UPDATE notes SET status = 'failed' WHERE id = {}",
                             "UPDATE notes SET status = 'processing' WHERE id = {}",
                             "UPDATE notes SET cleanup_blocked = 'converting' WHERE id = {}",
                             "UPDATE notes SET cleanup_blocked = 'offline' WHERE id = {}"}) {
    MeetingFiles f;
    const auto id = f.meeting("Heard", kMarch7, {{"system", 0, "the budget holds"}});
    f.notes_sql(fmt::format(fmt::runtime(change), id));
    index_note(*f.kb, f.load(id), nullptr);
    EXPECT_EQ(f.passages(id), (std::vector<StoredPassage>{{0, "Them: the budget holds", false}}))
        << change;
  }
}

// Three runs over two passages: no model, a model that answers one vector for two texts, and one
// that fails. A short answer is dropped whole, because even the first passage gets no vector.
TEST(MeetingIndexing, VectorsAreStoredOnlyWhenTheModelGaveOnePerPassage) {
  MeetingFiles f;
  const auto id = f.meeting("Vectors", kMarch7, {{"system", 0, "a"}, {"system", 200000, "b"}});
  CountingEmbed short_of_one;
  short_of_one.drop = 1;
  const Embed shorter = short_of_one.operation();
  const Embed failing = [](std::span<const std::string>) -> Result<Vectors, std::string> {
    return tl::unexpected(std::string("model broke"));
  };
  tessaly::testing::LogCapture log;
  // The cast gives the list one element type; a bare nullptr beside the two pointers would not
  // compile.
  for (const Embed *embed : {static_cast<const Embed *>(nullptr), &shorter, &failing}) {
    index_note(*f.kb, f.load(id), embed);
    const auto stored = f.passages(id);
    // Still two after each run, since indexing again replaces the document instead of adding to
    // it.
    ASSERT_EQ(stored.size(), 2u);
    for (const auto &passage : stored)
      EXPECT_FALSE(passage.has_vector);
  }
  // A failing model is no indexing failure: the passages are stored and its message stays out of
  // the log.
  EXPECT_FALSE(log.contains("model broke"));
}

TEST(MeetingIndexing, ARetitledMeetingGetsAFreshDocumentUnderItsNewName) {
  tessaly::testing::ScopedTimeZone zone("UTC");
  MeetingFiles f;
  const auto id = f.meeting("Old name", kMarch7, {{"system", 0, "a"}});
  index_note(*f.kb, f.load(id), nullptr);
  ASSERT_TRUE(store::update_note_title(f.notes->lock().db(), id, "New name"));
  index_note(*f.kb, f.load(id), nullptr);

  EXPECT_EQ(f.documents(id),
            std::vector<std::string>{fmt::format("New name · 7 Mar|ready|{}|1|null", kMarch7)});
  auto locked = f.kb->lock();
  // Counts whole tables rather than this note's rows, so an old row left behind in any of them
  // would show as 2.
  for (const char *table : {"documents", "chunks", "chunks_fts"})
    EXPECT_EQ(locked.db()
                  .query_value<std::int64_t>(fmt::format("SELECT count(*) FROM {}", table))
                  .value(),
              1)
        << table;
}

// The new document fails at its second passage, after its first was inserted, so keeping the old
// one takes a rollback of the removal and of the inserts together.
TEST(MeetingIndexing, AFailureAmidTheInsertsKeepsThePreviousDocument) {
  MeetingFiles f;
  const auto id = f.meeting("Kept", kMarch7, {{"system", 0, "first"}});
  index_note(*f.kb, f.load(id), nullptr);
  const auto before = f.passages(id);
  {
    // The block releases the lock before index_note needs the base.
    auto locked = f.kb->lock();
    // A temporary trigger exists only on the connection that made it, so it works because
    // index_note writes through this same base. A document's first chunk counts 0 and passes; the
    // second counts 1 and aborts.
    ASSERT_TRUE(locked.db().exec(
        "CREATE TEMP TRIGGER second_chunk BEFORE INSERT ON chunks WHEN (SELECT count(*) FROM "
        "chunks WHERE doc_id = NEW.doc_id) >= 1 BEGIN SELECT RAISE(ABORT, 'disk is full'); END"));
  }
  // Starting 200000 ms apart, the lines at 0, 200000 and 400000 each open a window. With the first
  // line alone there would be one passage and the trigger would never fire.
  f.notes_sql(fmt::format(
      "INSERT INTO segments (note_id, stream, start_ms, end_ms, raw_text) VALUES ({0}, 'system', "
      "200000, 201000, 'second'), ({0}, 'system', 400000, 401000, 'third')",
      id));
  tessaly::testing::LogCapture log;
  index_note(*f.kb, f.load(id), nullptr);

  EXPECT_EQ(f.passages(id), before);
  EXPECT_EQ(f.documents(id).size(), 1u);
  // The failure is not returned to the caller; the log line, with the database's own message, is
  // where it shows.
  EXPECT_TRUE(log.contains(fmt::format("knowledge: meeting {} not indexed: disk is full", id)))
      << log.all();
}

} // namespace
} // namespace tessaly::knowledge
