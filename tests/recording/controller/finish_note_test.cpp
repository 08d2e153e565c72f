// The fate of a stopped note, over a real "notes.db" file and audio folder: which events the
// front end gets, what the live cleanup is told, which measurements are taken, and what is
// left on disk.
#include "src/recording/controller/finish_note.h"
#include "src/recording/controller/finish_slots.h"

#include "src/store/notes/schema.h"
#include "tests/store/notes/store_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace tessaly::recording {
namespace {

using store::testing::exec;
using store::testing::value;
using tessaly::testing::LogCapture;
using tessaly::testing::TempDir;
using tessaly::testing::write_file;

// Drives finish_note with a note that has just stopped and compares its outcome with what it did.
// FinishDouble supplies the services: its callbacks append each call to plain vectors, while the
// store is a real database that tests fill and read back by SQL. A test inserts rows, scripts the
// double, builds a StoppedNote with stopped() and passes both on. For a short note control comes
// back to the double in the middle of the call, at the wait, where a test can change rows or send
// a keep. The id 12 is also written out in expected strings and some SQL, so it can't be changed
// here alone.
constexpr std::int64_t kNote = 12;

// Records everything the finisher reaches; the user's keep is scripted.
struct FinishDouble {
  // Declared before services, so it is destroyed after them: the double lets go of the open
  // database while the folder object still exists.
  TempDir dir;
  FinishServices services;
  std::vector<std::string> events;  // "name payload"
  std::vector<std::string> cleanup; // "finish 12", "cancel 12"
  std::vector<std::string> metrics; // metric names
  std::vector<RecordedRun> recorded;
  std::vector<std::int64_t> kept_notes; // finish_kept_note calls
  std::vector<std::int64_t> recovered;  // finalize_recovered calls
  std::vector<std::int64_t> closed_by_sweep;
  // Empty until a short note is offered and again once its slot is cleared, so the scripted wait
  // checks it before sending.
  std::optional<Sender<KeepSignal>> keep; // the placed sender
  std::vector<std::string> slot;          // "place 12", "clear 12"
  int tray_idle = 0;
  bool user_keeps = false;
  // Runs inside the wait, between the offer and the decision; tests use it to change the database
  // in that window.
  std::function<void()> during_wait;
  std::optional<cloud::metric::NotesRecording> recording_metric;

  // The callbacks capture this, so a double has to stay where it was built: a copy's callbacks
  // would still write to the original.
  FinishDouble() {
    auto db = store::open_notes_db((dir / "notes.db").string());
    EXPECT_TRUE(db) << db.error().message;
    services.store = std::make_shared<store::NotesStore>(std::move(*db));
    services.audio = std::make_shared<audio_store::AudioStore>();
    // Only the path is set; a test that puts files there creates the folder first.
    services.audio->folder = dir / "audio";
    services.emit = [this](std::string_view event, const Json &payload) {
      // The payload is dumped as JSON after one space, so a bare id gives "note-finished 12".
      events.push_back(std::string(event) + " " + payload.dump());
    };
    services.report_metric = [this](engine::Engine, const cloud::Metric &metric) {
      metrics.emplace_back(cloud::metric_name(metric));
      // get_if points into the caller's metric, so the value is copied out before the callback
      // returns.
      if (auto *recording = std::get_if<cloud::metric::NotesRecording>(&metric))
        recording_metric = *recording;
    };
    services.report_note_recorded = [this](engine::Engine, const RecordedRun &run) {
      recorded.push_back(run);
    };
    services.end_cleanup = [this](CleanupEnd end, std::int64_t id) {
      cleanup.push_back((end == CleanupEnd::Finish ? "finish " : "cancel ") + std::to_string(id));
    };
    services.tray_idle = [this] { ++tray_idle; };
    // The sweep is scripted: it hands back the listed ids and changes no rows.
    services.close_notes_left_recording = [this] { return closed_by_sweep; };
    services.finalize_recovered = [this](std::int64_t id) { recovered.push_back(id); };
    services.finish_kept_note = [this](std::int64_t id) { kept_notes.push_back(id); };
    services.place_short_note = [this](std::int64_t id, Sender<KeepSignal> sender) {
      slot.push_back("place " + std::to_string(id));
      keep = std::move(sender);
    };
    // Dropping the sender here means that no keep can be sent through the double after the slot is
    // cleared.
    services.clear_short_note = [this](std::int64_t id) {
      slot.push_back("clear " + std::to_string(id));
      keep.reset();
    };
    // True for note 12 only, so a true live_answers in the recorded run also shows that the right
    // id was asked for.
    services.take_live_answers = [](std::int64_t id) { return id == kNote; };
    // No waiting in tests: the user has answered (or not) by the time the finisher looks.
    services.wait_for_keep = [this](Receiver<KeepSignal> &receiver) {
      // The order matters: rows change first, then the keep is sent, and only then is the channel
      // read. try_recv does not block, so an unanswered offer gives false at once.
      if (during_wait) during_wait();
      if (user_keeps && keep) (void)keep->send(KeepSignal{});
      return receiver.try_recv().has_value();
    };
  }

  // The lock is a temporary that lasts to the end of this statement, so the next call can take it
  // again.
  void sql(const std::string &statement) { exec(services.store->lock().db(), statement); }
  template <class T> T read(const std::string &query) {
    return value<T>(services.store->lock().db(), query);
  }

  // A 'ready' meeting with `words` words in one line.
  void meeting(int words, const char *thoughts = nullptr, const char *status = "ready") {
    // A null pointer becomes SQL NULL, which differs from blank text such as "  ". Values are
    // pasted in unescaped, so they must hold no single quote.
    sql(fmt::format("INSERT INTO notes (id, title, started_at, status, thoughts) VALUES ({}, "
                    "'Sync', 0, '{}', {})",
                    kNote, status, thoughts ? fmt::format("'{}'", thoughts) : "NULL"));
    // Zero words means no segments row at all, not a row with empty text.
    if (words == 0) return;
    std::string text;
    // Joins numbered words with single spaces: 3 gives "w0 w1 w2".
    for (int i = 0; i < words; ++i)
      text += (i ? " w" : "w") + std::to_string(i);
    // The line ends at 900 ms whatever the test's duration; the length being judged comes from
    // StoppedNote::duration_ms.
    sql(fmt::format("INSERT INTO segments (note_id, stream, start_ms, end_ms, raw_text) VALUES "
                    "({}, 'mic', 0, 900, '{}')",
                    kNote, text));
  }

  StoppedNote stopped(std::uint64_t duration_ms) {
    StoppedNote note;
    note.note_id = kNote;
    // Holding an id means the streams were finished; the failure test replaces it with an error.
    note.streams = kNote;
    note.duration_ms = duration_ms;
    note.forget_live_note = [this] { forgotten = true; };
    return note;
  }
  bool forgotten = false;
};

// A note is offered only if it is under 20 s, has fewer than 10 words and no typed notes, and is
// neither quick nor resumed. Nobody answers here, so an offered note ends up discarded.
TEST(FinishNote, ShortNewMeetingsAreOfferedAndOthersFinished) {
  struct Case {
    const char *name;
    std::uint64_t duration_ms;
    int words;
    const char *thoughts;
    bool quick, resumed;
    FinishOutcome outcome;
  };
  // The rows sit on both sides of each limit: with 9 words, 19,900 ms is offered and 20,000 ms is
  // not; at 19,900 ms, 10 words are enough to finish. Typed notes of blanks alone count as none.
  const Case cases[] = {
      {"19.9 s, 9 words", 19'900, 9, nullptr, false, false, FinishOutcome::Discarded},
      {"19.9 s, no lines", 19'900, 0, nullptr, false, false, FinishOutcome::Discarded},
      {"19.9 s, blank typed notes", 19'900, 9, "  ", false, false, FinishOutcome::Discarded},
      {"19.9 s, 10 words", 19'900, 10, nullptr, false, false, FinishOutcome::Finished},
      {"19.9 s, typed notes", 19'900, 2, "agenda", false, false, FinishOutcome::Finished},
      {"20.0 s, 9 words", 20'000, 9, nullptr, false, false, FinishOutcome::Finished},
      {"quick note of 3 s", 3'000, 1, nullptr, true, false, FinishOutcome::Finished},
      {"resumed note of 3 s", 3'000, 1, nullptr, false, true, FinishOutcome::Finished},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // A new double per row gives an empty database, so note 12 can be inserted again and the call
    // lists start empty.
    FinishDouble d;
    d.meeting(c.words, c.thoughts);
    auto note = d.stopped(c.duration_ms);
    note.quick = c.quick;
    note.continues_note = c.resumed;
    EXPECT_EQ(finish_note(std::move(note), d.services), c.outcome);
    // Checked outside the branch because both outcomes must drop the live note and set the tray
    // idle exactly once.
    EXPECT_TRUE(d.forgotten);
    EXPECT_EQ(d.tray_idle, 1);
    if (c.outcome == FinishOutcome::Finished) {
      EXPECT_EQ(d.events, std::vector<std::string>{"note-finished 12"});
      EXPECT_EQ(d.cleanup, std::vector<std::string>{"finish 12"});
      ASSERT_EQ(d.recorded.size(), 1u);
      EXPECT_EQ(d.recorded[0].quick, c.quick);
      EXPECT_TRUE(d.recorded[0].live_answers);
      EXPECT_EQ(d.read<std::int64_t>("SELECT COUNT(*) FROM notes"), 1);
    } else {
      // The extra parentheses stop the preprocessor from splitting the macro's arguments at the
      // comma inside the braces.
      EXPECT_EQ(d.events, (std::vector<std::string>{"note-too-short 12", "note-discarded 12"}));
      EXPECT_EQ(d.cleanup, std::vector<std::string>{"cancel 12"});
      EXPECT_TRUE(d.recorded.empty());
      EXPECT_EQ(d.read<std::int64_t>("SELECT COUNT(*) FROM notes"), 0);
    }
  }
}

TEST(FinishNote, AShortNoteNotKeptGoesWithItsAudioAndLeavesItsTodos) {
  FinishDouble d;
  d.meeting(3);
  d.sql("INSERT INTO todos (id, note_id, text, status, position, origin, created_at) VALUES "
        "(1, 12, 'send slides', 'open', 1, 'meeting', 0)");
  std::filesystem::create_directories(d.services.audio->folder);
  // The last two names guard the match on the id: "123.opus" begins with 12 and "1.opus" with its
  // first digit, yet both belong to other notes.
  for (const char *name : {"12.opus", "12-2.opus", "12-1700000000000.pcm", "123.opus", "1.opus"})
    write_file(d.services.audio->folder / name, "x");

  EXPECT_EQ(finish_note(d.stopped(5'000), d.services), FinishOutcome::Discarded);
  // One place and one clear: the slot must not outlive the wait, even when nobody answers.
  EXPECT_EQ(d.slot, (std::vector<std::string>{"place 12", "clear 12"}));
  for (const char *gone : {"12.opus", "12-2.opus", "12-1700000000000.pcm"})
    EXPECT_FALSE(std::filesystem::exists(d.services.audio->folder / gone)) << gone;
  for (const char *stays : {"123.opus", "1.opus"})
    EXPECT_TRUE(std::filesystem::exists(d.services.audio->folder / stays)) << stays;
  EXPECT_EQ(d.read<std::string>("SELECT status || ':' || ifnull(note_id, 'none') FROM todos"),
            "open:none");
}

TEST(FinishNote, AShortNoteKeptInTimeIsFinishedAfterTheSpeakerPass) {
  FinishDouble d;
  d.meeting(3);
  // The keep travels through the placed sender, so it arrives only if the slot was filled before
  // the wait.
  d.user_keeps = true;
  EXPECT_EQ(finish_note(d.stopped(5'000), d.services), FinishOutcome::Kept);
  EXPECT_EQ(d.events, (std::vector<std::string>{"note-too-short 12", "note-finished 12"}));
  // The live cleanup is cancelled even though the note stays; finish_kept_note receives the id
  // instead.
  EXPECT_EQ(d.cleanup, std::vector<std::string>{"cancel 12"});
  EXPECT_EQ(d.kept_notes, std::vector<std::int64_t>{12});
  EXPECT_EQ(d.recorded.size(), 1u);
  EXPECT_EQ(d.read<std::int64_t>("SELECT COUNT(*) FROM notes"), 1);

  // The real wait returns as soon as the keep arrives.
  FinishDouble at_once;
  at_once.meeting(3);
  at_once.services.wait_for_keep = {};
  // Copied before the member is replaced, so the new callback can still hand the sender to the
  // double.
  auto place = at_once.services.place_short_note;
  // The keep is sent before the wait begins, so the channel has to hold it until the receiver
  // looks.
  at_once.services.place_short_note = [place](std::int64_t id, Sender<KeepSignal> keep) {
    (void)keep.send(KeepSignal{});
    place(id, std::move(keep));
  };
  EXPECT_EQ(finish_note(at_once.stopped(5'000), at_once.services), FinishOutcome::Kept);
}

// Nobody keeps the note in these rows. The note is read again after the wait, and a status that
// changed meanwhile, or a missing row, decides the outcome in place of the 'ready' it had when
// offered.
TEST(FinishNote, AShortNoteIsJudgedByItsStateAfterTheWait) {
  struct Case {
    const char *status;
    FinishOutcome outcome;
    std::size_t measured;
  };
  // "deleted" is a label, not a status: that row removes the note. The quiet outcome sends the
  // same event as the normal one and differs in taking no measurement.
  const Case cases[] = {{"prepared", FinishOutcome::FinishedQuietly, 0},
                        {"processing", FinishOutcome::Finished, 1},
                        {"deleted", FinishOutcome::Discarded, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.status);
    FinishDouble d;
    d.meeting(1);
    const bool deleted = c.outcome == FinishOutcome::Discarded;
    d.during_wait = [&] {
      // Lines are deleted before the note they point to.
      d.sql(deleted ? std::string("DELETE FROM segments; DELETE FROM notes")
                    : fmt::format("UPDATE notes SET status = '{}'", c.status));
    };
    EXPECT_EQ(finish_note(d.stopped(5'000), d.services), c.outcome);
    EXPECT_EQ(d.events,
              (std::vector<std::string>{"note-too-short 12",
                                        deleted ? "note-discarded 12" : "note-finished 12"}));
    EXPECT_EQ(d.recorded.size(), c.measured);
  }
}

// A short note that cannot be read again after the wait, or whose rows cannot be deleted, is
// still there: it is never announced as discarded.
TEST(FinishNote, AShortNoteThatStaysIsNotAnnouncedDiscarded) {
  struct Case {
    const char *name;
    const char *during_wait;
    bool user_keeps;
    FinishOutcome outcome;
  };
  // Dropping the table breaks the reload but leaves the notes row; the trigger lets the note be
  // read and aborts its deletion. A keep still counts when the reload fails.
  const Case cases[] = {
      {"reload fails", "DROP TABLE speaker_suggestions", false, FinishOutcome::Left},
      {"reload fails after a keep", "DROP TABLE speaker_suggestions", true, FinishOutcome::Kept},
      {"delete fails",
       "CREATE TRIGGER no_delete BEFORE DELETE ON notes BEGIN SELECT RAISE(ABORT, 'disk full'); "
       "END",
       false, FinishOutcome::Left},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    FinishDouble d;
    LogCapture log;
    d.meeting(1);
    d.user_keeps = c.user_keeps;
    d.during_wait = [&] { d.sql(c.during_wait); };
    EXPECT_EQ(finish_note(d.stopped(5'000), d.services), c.outcome);
    // All rows expect "note-finished", since the note still exists and the front end has to stop
    // treating it as an open offer.
    EXPECT_EQ(d.events, (std::vector<std::string>{"note-too-short 12", "note-finished 12"}));
    EXPECT_EQ(d.read<std::int64_t>("SELECT COUNT(*) FROM notes"), 1);
    EXPECT_EQ(d.kept_notes.size(), c.user_keeps ? 1u : 0u);
    if (!c.user_keeps) {
      EXPECT_TRUE(log.contains("too-short note"));
    }
  }
}

// Two short meetings ended close together: the second one's offer leaves the first waiting, so
// the user can still keep the first.
TEST(FinishNote, EachShortNoteWaitsItsOwnTime) {
  FinishDouble d;
  d.meeting(3);
  FinishSlots slots;
  // Real slots replace the double's own, so keep, slot and user_keeps play no part in this half.
  d.services.place_short_note = [&slots](std::int64_t id, Sender<KeepSignal> keep) {
    slots.place_short_note(id, std::move(keep));
  };
  d.services.clear_short_note = [&slots](std::int64_t id) { slots.clear_short_note(id); };
  d.services.wait_for_keep = {}; // the real wait
  // The init-capture copies the old emit before the assignment replaces it; the new callback calls
  // that copy and not itself.
  d.services.emit = [&d, &slots, emit = d.services.emit](std::string_view event,
                                                         const Json &payload) {
    emit(event, payload);
    if (event != "note-too-short") return;
    auto [second, second_waits] = make_channel<KeepSignal>();
    // Note 13 is placed while 12 is still on offer. The keep for 12 must reach 12's own sender,
    // which also requires its slot to be filled before the event goes out.
    slots.place_short_note(13, std::move(second));
    (void)slots.keep_short_note(kNote);
    slots.clear_short_note(13);
  };
  EXPECT_EQ(finish_note(d.stopped(5'000), d.services), FinishOutcome::Kept);
  EXPECT_EQ(d.events, (std::vector<std::string>{"note-too-short 12", "note-finished 12"}));

  // A keep that lands after the wait ended but before the slot was cleared was answered as
  // accepted: it holds.
  FinishDouble late;
  late.meeting(3);
  late.services.wait_for_keep = [&late](Receiver<KeepSignal> &) {
    (void)late.keep->send(KeepSignal{});
    // Reports no answer although the signal is in the channel, unread. The note is kept only if
    // finish_note looks at the receiver again after the wait.
    return false;
  };
  EXPECT_EQ(finish_note(late.stopped(5'000), late.services), FinishOutcome::Kept);
}

// The row is inserted as 'ready', so the 'prepared' read back at the end was written by
// finish_note. At 4 s with no words it would otherwise count as too short.
TEST(FinishNote, APreparedMeetingWithoutLinesIsPreparedAgain) {
  FinishDouble d;
  d.meeting(0);
  auto note = d.stopped(4'000);
  note.prepared = true;
  EXPECT_EQ(finish_note(std::move(note), d.services), FinishOutcome::PutBack);
  EXPECT_EQ(d.events, std::vector<std::string>{"note-finished 12"});
  EXPECT_EQ(d.cleanup, std::vector<std::string>{"cancel 12"});
  EXPECT_TRUE(d.recorded.empty());
  EXPECT_EQ(d.read<std::string>("SELECT status FROM notes"), "prepared");

  // With a line heard it is finished like any meeting, never offered as too short.
  FinishDouble heard;
  heard.meeting(2);
  auto with_line = heard.stopped(4'000);
  with_line.prepared = true;
  EXPECT_EQ(finish_note(std::move(with_line), heard.services), FinishOutcome::Finished);
  EXPECT_EQ(heard.cleanup, std::vector<std::string>{"finish 12"});
}

TEST(FinishNote, StreamsThatCouldNotBeFinishedLeaveTheNoteToTheSweep) {
  FinishDouble d;
  LogCapture log;
  // Note 12 is the one that failed and 30 another left open; both must go on to
  // finalize_recovered, in this order.
  d.closed_by_sweep = {12, 30};
  auto note = d.stopped(60'000);
  note.streams = tl::unexpected(std::string("database is locked"));
  EXPECT_EQ(finish_note(std::move(note), d.services), FinishOutcome::Failed);
  // A failed stop ends the cleanup with "finish", not "cancel", in line with the notice that the
  // transcribed text is kept.
  EXPECT_EQ(d.cleanup, std::vector<std::string>{"finish 12"});
  // The two raw strings join into one, so the payload is compared to the letter, wording included.
  EXPECT_EQ(d.events, std::vector<std::string>{
                          R"(notes-notice {"kind":"not-finished","text":"The recording couldn't )"
                          R"(be finished cleanly. What was transcribed has been kept."})"});
  EXPECT_EQ(d.metrics, (std::vector<std::string>{"notes_recording", "app_error"}));
  EXPECT_TRUE(d.forgotten);
  EXPECT_EQ(d.recovered, (std::vector<std::int64_t>{12, 30}));
  EXPECT_EQ(d.tray_idle, 1);
  EXPECT_TRUE(log.contains("notes: could not finish the note: database is locked"));
  EXPECT_TRUE(log.contains("notes: closed note 30 after a failed Stop"));
}

TEST(FinishNote, MeasuresTheRecordingWithItsPeakMemoryAndBattery) {
  FinishDouble d;
  d.meeting(20);
  d.services.battery_now = [] {
    return platform::BatteryReading{platform::PowerSource::OnBattery, 70};
  };
  auto note = d.stopped(1'800'000);
  note.battery_at_start = platform::BatteryReading{platform::PowerSource::OnBattery, 80};
  note.stop_memory_sampler = []() -> std::optional<std::uint64_t> { return 3u << 20; };
  finish_note(std::move(note), d.services);
  ASSERT_TRUE(d.recording_metric);
  EXPECT_DOUBLE_EQ(d.recording_metric->duration_s, 1'800.0);
  EXPECT_DOUBLE_EQ(d.recording_metric->peak_memory_mb, 3.0);
  ASSERT_TRUE(d.recording_metric->battery_pct_per_hour);
  EXPECT_DOUBLE_EQ(*d.recording_metric->battery_pct_per_hour, 20.0);

  // A sampler that failed reports no peak.
  FinishDouble failed;
  failed.meeting(20);
  auto other = failed.stopped(30'000);
  // The exception must not leave finish_note: the metric is still sent, with 0 as its peak.
  other.stop_memory_sampler = []() -> std::optional<std::uint64_t> {
    throw std::runtime_error("sampler died");
  };
  finish_note(std::move(other), failed.services);
  ASSERT_TRUE(failed.recording_metric);
  EXPECT_DOUBLE_EQ(failed.recording_metric->peak_memory_mb, 0.0);
}

TEST(FinishNote, ADiscardedMemoGoesWithItsAudio) {
  FinishDouble d;
  d.meeting(2);
  d.sql("UPDATE notes SET type = 'memo'");
  d.sql("INSERT INTO todos (id, note_id, text, status, position, origin, created_at) VALUES "
        "(1, 12, 'buy milk', 'open', 1, 'meeting', 0)");
  std::filesystem::create_directories(d.services.audio->folder);
  for (const char *name : {"12.opus", "13.opus"})
    write_file(d.services.audio->folder / name, "x");
  delete_discarded_memo(*d.services.store, *d.services.audio, kNote);
  EXPECT_EQ(d.read<std::int64_t>("SELECT COUNT(*) FROM notes"), 0);
  EXPECT_EQ(d.read<std::int64_t>("SELECT COUNT(*) FROM todos WHERE note_id IS NULL"), 1);
  EXPECT_FALSE(std::filesystem::exists(d.services.audio->folder / "12.opus"));
  EXPECT_TRUE(std::filesystem::exists(d.services.audio->folder / "13.opus"));
}

} // namespace
} // namespace tessaly::recording
