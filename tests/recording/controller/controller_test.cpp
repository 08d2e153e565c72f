// The recording controller end to end on a real notes file with scripted recognition: start,
// live lines and events, stop and hand-off; the refusals; the automatic stop; and the mends
// of the start, of line saving and of a transcription that throws.
#include "tests/recording/controller/recording_fixture.h"

#include "src/platform/fake/fake_power.h"
#include "src/platform/fake/fake_shortcuts.h"
#include "src/recording/controller/status.h"
#include "src/store/notes/answers.h"
#include "src/store/notes/notes.h"
#include "tests/support/log_capture.h"
#include "tests/support/ogg_opus.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace tessaly::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
namespace msg = recording::notes_msg;

// The blocks are laid end to end, so a line's time is the sum of what came before it: 1.0 + 2.0 +
// 1.5 s puts the second spoken stretch at 4500 ms. The quiet between the two is what splits them
// into separate lines.
TEST(RecordingController, RecordsLinesInOrderWithTheirTimesAndHandsTheNoteOnOnce) {
  RecordingFixture f;
  auto id = f.start();
  ASSERT_TRUE(id) << id.error().message;
  f.mic_seconds(1.0, false);
  f.mic_seconds(2.0, true); // 1000..3000 ms
  f.mic_seconds(1.5, false);
  f.mic_seconds(1.0, true); // 4500..5500 ms
  f.mic_seconds(1.0, false);
  auto stopped = f.stop();
  ASSERT_TRUE(stopped);
  EXPECT_EQ(*stopped, *id);

  auto lines = f.segments(*id);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].stream, "mic");
  // The bounds come from detecting speech in blocks of sound, so they are compared with a margin
  // of 40 ms.
  EXPECT_NEAR(static_cast<double>(lines[0].start_ms), 1000, 40);
  EXPECT_NEAR(static_cast<double>(lines[0].end_ms), 3000, 40);
  EXPECT_NEAR(static_cast<double>(lines[1].start_ms), 4500, 40);
  EXPECT_NEAR(static_cast<double>(lines[1].end_ms), 5500, 40);

  auto announced = f.events_named("transcript_segment");
  ASSERT_EQ(announced.size(), 2u);
  EXPECT_EQ(announced[0].payload["note_id"], *id);
  // The event carries the id of the stored row, so a listener can match the live line with the
  // saved one.
  EXPECT_EQ(announced[0].payload["id"], lines[0].id);
  EXPECT_EQ(announced[0].payload["stream"], "mic");

  auto note = f.note(*id);
  ASSERT_TRUE(note);
  EXPECT_EQ(note->summary.status, "ready");
  EXPECT_EQ(note->summary.duration_s, 6); // 6.5 s of active time, whole seconds
  // The hand-off list shares its lock with the events, so it is read under that lock.
  std::lock_guard lock(f.events_lock);
  ASSERT_EQ(f.finished.size(), 1u);
  EXPECT_EQ(*f.finished[0].streams, *id);
}

TEST(RecordingController, KeptAudioIsAnOggOpusFileOfTheRecordedLength) {
  RecordingFixture f;
  f.services.audio->keep = true;
  f.make_controller();
  auto id = f.start();
  ASSERT_TRUE(id);
  f.mic_seconds(1.0, true);
  f.mic_seconds(1.0, false);
  ASSERT_TRUE(f.stop());
  OggOpusRead read;
  const auto file = f.dir / "audio" / (std::to_string(*id) + ".opus");
  auto invalid = read_ogg_opus(file, read);
  ASSERT_FALSE(invalid) << *invalid;
  // Two seconds of sound come back as 48,000 samples, which is 24,000 a second; the margin of 480
  // samples is 20 ms.
  EXPECT_NEAR(static_cast<double>(read.pcm.size()), 48'000.0, 480.0); // within one frame
}

TEST(RecordingController, ANewNoteNeverTakesUpAudioLeftUnderAnotherNotesId) {
  RecordingFixture f;
  f.services.audio->keep = true;
  f.make_controller();
  const auto audio = f.dir / "audio";
  // Builds the path of a note's audio file from its id and a suffix, such as "7.opus" or
  // "7-2.opus" for note 7.
  const auto file_of = [&](std::int64_t id, std::string_view suffix) {
    return audio / fmt::format("{}{}", id, suffix);
  };
  // A run that died while recording left a note without lines and its first file; an older
  // build also left files under the id that comes next.
  std::int64_t dead = 0;
  {
    // The block releases the store before the start below, which needs the store itself to close
    // the dead note and insert the new one.
    auto locked = f.store->lock();
    dead = *store::insert_note(locked.db(), "Died early", 1);
  }
  write_file(file_of(dead, ".opus"), "the earlier meeting");
  // These files sit under the id expected next, both as a first and as a second file, so a start
  // that skipped the check would mix them into its own recording.
  write_file(file_of(dead + 1, ".opus"), "left behind");
  write_file(file_of(dead + 1, "-2.opus"), "left behind");

  auto id = f.start();
  ASSERT_TRUE(id) << id.error().message;
  EXPECT_FALSE(f.note(dead)); // closed at the start, taking its file with it
  EXPECT_NE(*id, dead);       // and its id is not handed out again
  f.mic_seconds(1.0, true);
  f.mic_seconds(0.5, false);
  ASSERT_TRUE(f.stop());

  std::vector<std::string> files;
  for (const auto &entry : std::filesystem::directory_iterator(audio))
    files.push_back(entry.path().filename().string());
  // The whole folder is compared, so neither the dead note's file nor the stray second file may
  // remain.
  EXPECT_THAT(files, ElementsAre(fmt::format("{}.opus", *id)));
  OggOpusRead read;
  // The planted files held plain text. A file that reads as Ogg Opus here was therefore written by
  // this recording and not carried over.
  auto invalid = read_ogg_opus(file_of(*id, ".opus"), read);
  EXPECT_FALSE(invalid) << *invalid;
}

TEST(RecordingController, AStopDuringAMicrophoneReopenHandsTheNoteOnOnce) {
  RecordingFixture f;
  auto id = f.start();
  ASSERT_TRUE(id);
  f.mic_seconds(1.0, true);
  f.controller->handle(msg::MicReopened{});
  ASSERT_TRUE(f.stop());
  // The reopened capture's first blocks and a second stop arrive after the hand-off.
  f.mic_seconds(0.5, true);
  // The note has already been handed on, so a late stop gets the ordinary refusal and adds no
  // second entry to the finished list.
  auto again = f.stop();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, recording::kNotRecording);
  std::lock_guard lock(f.events_lock);
  ASSERT_EQ(f.finished.size(), 1u);
  EXPECT_EQ(*f.finished[0].streams, *id);
}

TEST(RecordingController, RefusesAsThePartsSay) {
  RecordingFixture f;
  // With no engine ready the start is refused before anything is recorded, which is why the stop
  // that follows finds nothing to stop.
  f.ready.reset();
  auto not_ready = f.start();
  ASSERT_FALSE(not_ready);
  EXPECT_EQ(not_ready.error().message, recording::kVoiceNotReady);
  auto stop_idle = f.stop();
  ASSERT_FALSE(stop_idle);
  EXPECT_EQ(stop_idle.error().message, recording::kNotRecording);

  f.ready = engine::Engine::Parakeet;
  auto first = f.start();
  ASSERT_TRUE(first);
  auto again = f.start();
  ASSERT_TRUE(again) << "a second start without a note answers the running note";
  EXPECT_EQ(*again, *first);
  // Naming a note is refused while a recording runs, even when it is the running note itself; the
  // unnamed start above gets that note's id instead.
  auto into_note = f.start(*first);
  ASSERT_FALSE(into_note);
  EXPECT_EQ(into_note.error().message, recording::kAlreadyRecording);
  // The stop comes first, because a start that names a note during a recording is refused as
  // already recording, which would hide the answer for a missing note.
  auto deleted = [&] {
    (void)f.stop();
    return f.start(999);
  }();
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().message, recording::kNoteDeleted);
}

TEST(RecordingController, ABookmarkIsStoredAtTheNoteTimeAndWhilePausedAtThePause) {
  RecordingFixture f;
  auto id = f.start();
  ASSERT_TRUE(id);
  f.mono.advance(std::chrono::seconds(5));
  f.controller->handle(msg::Bookmark{});
  f.controller->handle(msg::Pause{});
  // The clock now stands 15 s after the start, but 10 s of that were paused. Note time stays at 5
  // s, so both bookmarks are stored at 5000 ms.
  f.mono.advance(std::chrono::seconds(10));
  f.controller->handle(msg::Bookmark{});
  ASSERT_TRUE(f.stop());
  auto locked = f.store->lock();
  auto marks = store::load_bookmarks(locked.db(), *id);
  ASSERT_TRUE(marks);
  ASSERT_EQ(marks->size(), 2u);
  EXPECT_EQ((*marks)[0].at_ms, 5000);
  EXPECT_EQ((*marks)[1].at_ms, 5000);
}

TEST(RecordingController, LengthIsActiveTimeOnTheMonotonicClockAndPausesAreLeftOut) {
  RecordingFixture f;
  auto id = f.start();
  ASSERT_TRUE(id);
  f.mono.advance(std::chrono::seconds(10));
  f.controller->handle(msg::Pause{});
  f.mono.advance(std::chrono::seconds(30));
  f.wall_ms -= 3'600'000; // the wall clock is set back an hour meanwhile
  // A second pause during a pause must not move its beginning. If it did, the 30 paused seconds
  // would count and the length would be 10 + 30 + 5 = 45 s instead of 15 s.
  f.controller->handle(msg::Pause{});
  f.controller->handle(msg::Resume{});
  f.mono.advance(std::chrono::seconds(5));
  ASSERT_TRUE(f.stop());
  EXPECT_EQ(f.note(*id)->summary.duration_s, 15);
}

TEST(RecordingController, ANoteJoinsTheLiveListAsItBecomesRecording) {
  RecordingFixture f;
  std::vector<std::int64_t> closed_by_sweep;
  // The sweep of notes left recording runs while the start is still under way.
  f.services.cleanup_started = [&](std::int64_t, bool) {
    // The sweep closes notes marked as recording that are not in the live list. Running it from
    // inside the start catches a note that is stored as recording before it has joined the list:
    // the sweep would close it and return its id.
    closed_by_sweep = recording::close_notes_left_recording(*f.store, *f.services.live_notes,
                                                            f.services.audio->folder);
  };
  // The hook is set first and the controller is made afterwards, so that it works with the changed
  // services.
  f.make_controller();
  auto id = f.start();
  ASSERT_TRUE(id) << id.error().message;
  EXPECT_TRUE(closed_by_sweep.empty());
  EXPECT_EQ(f.note(*id)->summary.status, "recording");
  {
    // The list is shared and has its own lock. The block lets go of it before the stop, which
    // takes the note off the list.
    std::lock_guard lock(f.services.live_notes->lock);
    EXPECT_THAT(f.services.live_notes->ids, ElementsAre(*id));
  }
  ASSERT_TRUE(f.stop());
  f.finished.clear(); // the finisher's input holds the guard
  std::lock_guard lock(f.services.live_notes->lock);
  EXPECT_TRUE(f.services.live_notes->ids.empty());
}

TEST(RecordingController, AFailedSegmentInsertIsRetriedOnceThenLoggedWithoutItsText) {
  struct Case {
    int failures;
    std::size_t stored;
    std::uint32_t save_failures;
  };
  // One failure is mended by the retry: one line stored, nothing counted. Two failures use up the
  // retry: no line stored and one failure counted, not two.
  for (const Case c : {Case{1, 1, 0}, Case{2, 0, 1}}) {
    RecordingFixture f;
    LogCapture log;
    int left = c.failures;
    // Keeps the working insert, so that once the planned failures are used up the hook below
    // stores the line for real.
    auto real = recording::insert_into(f.store);
    f.services.insert_segment = [&](std::int64_t note, std::string_view stream, std::int64_t a,
                                    std::int64_t b, std::string_view text,
                                    float confidence) -> Result<std::int64_t> {
      // Counts down on each call. With two failures the first attempt and its retry both fail, and
      // a third call would go through.
      if (left-- > 0) return fail("database is locked");
      return real(note, stream, a, b, text, confidence);
    };
    f.make_controller();
    auto id = f.start();
    ASSERT_TRUE(id);
    f.mic_seconds(0.5, false);
    f.mic_seconds(1.0, true);
    f.mic_seconds(0.5, false);
    // Fetched before the stop, because recording() is null once the recording has ended, while the
    // count is needed after the last line has been saved.
    auto failures = f.controller->recording()->session->save_failures;
    ASSERT_TRUE(f.stop());
    EXPECT_EQ(f.segments(*id).size(), c.stored) << c.failures;
    EXPECT_EQ(failures->load(), c.save_failures) << c.failures;
    std::vector<std::string> logged;
    for (const auto &line : log.messages())
      if (line.starts_with("notes: could not save a segment: database is locked"))
        logged.push_back(line);
    // A failure that the retry mends leaves no such message; the log speaks of lines that were
    // lost.
    EXPECT_EQ(logged.size(), c.save_failures) << c.failures;
    // The line is named by its time and stream; what was said never reaches the log.
    for (const auto &line : logged)
      EXPECT_THAT(line, ::testing::MatchesRegex(".*\\(line at [0-9]+ ms on mic\\)$"));
    EXPECT_THAT(log.messages(), ::testing::Each(::testing::Not(HasSubstr("spoken words"))));
  }
}

TEST(RecordingController, StopsByItselfAfterThreeQuietMinutesAndACountdown) {
  RecordingFixture f;
  auto id = f.start();
  ASSERT_TRUE(id);
  // Nothing has been heard since the start, so the three quiet minutes run from there. The tick
  // notices them and starts the 15 second countdown.
  f.mono.advance(std::chrono::seconds(180));
  f.controller->tick();
  auto status = f.events_named("notes_status");
  ASSERT_FALSE(status.empty());
  EXPECT_EQ(status.back().payload["countdown"], 15);
  // One millisecond short of the countdown the recording must still run; the next millisecond ends
  // it at 195 s after the start.
  f.mono.advance(std::chrono::milliseconds(14'999));
  f.controller->tick();
  EXPECT_NE(f.controller->recording(), nullptr);
  f.mono.advance(std::chrono::milliseconds(1));
  f.controller->tick();
  EXPECT_EQ(f.controller->recording(), nullptr);
  // Wait for the finishing work before looking at the events, so that a late second
  // "notes-stopped" would be seen too.
  f.controller->join_finishers();
  auto stopped = f.events_named("notes-stopped");
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_EQ(stopped[0].payload, *id);
}

// The loop asks the clock each time it wakes: with no recording it sleeps until a message
// comes (the program idles there all day), and a recording that a message starts is ticked
// again, so the automatic stop still comes.
TEST(RecordingController, TheLoopSleepsWithoutARecordingAndTicksOnceOneStarts) {
  RecordingFixture f;
  // The loop's thread counts while the test reads, so the counter is atomic; sharing it keeps it
  // alive for both.
  auto clock_reads = std::make_shared<std::atomic<int>>(0);
  f.services.now = [clock_reads, &f] {
    clock_reads->fetch_add(1);
    return f.mono.now();
  };
  auto [tx, rx] = make_channel<recording::NotesMsg>();
  // The thread gets its own copy of the services. Changes made to f.services after this line do
  // not reach the loop.
  std::thread loop(recording::run_notes_controller, std::move(rx), f.services);

  std::this_thread::sleep_for(std::chrono::milliseconds(350)); // a span to look at, not a wait
  // One read is allowed for the loop's beginning. A loop that woke at a fixed short interval would
  // read the clock several times in this span.
  EXPECT_LE(clock_reads->load(), 1);

  auto [reply, answer] = make_channel<Result<std::int64_t>>();
  tx.send(msg::Start{std::nullopt, std::move(reply), false});
  auto id = answer.recv();
  // Two layers are checked: whether a reply came at all, and whether the reply is a note id or an
  // error. The id is therefore reached with a double dereference below.
  ASSERT_TRUE(id && *id);
  // The loop works in real time on another thread, so events are polled for up to 20 s on the real
  // clock. The recording's own time moves when f.mono is advanced.
  const auto comes = [&](std::string_view event) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (f.events_named(event).empty() && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return !f.events_named(event).empty();
  };
  f.mono.advance(std::chrono::seconds(180)); // quiet: the countdown starts
  // Wait for the status before moving the clock again: it shows that a tick has seen the quiet, so
  // the 15 s below count against a countdown that has begun.
  ASSERT_TRUE(comes("notes_status"));
  f.mono.advance(std::chrono::seconds(15));
  EXPECT_TRUE(comes("notes-stopped"));
  // Replacing the last sender closes the channel, which lets the loop return. Without it the join
  // would wait for ever, and the thread must be gone before the fixture it refers to is destroyed.
  tx = Sender<recording::NotesMsg>{};
  loop.join();
  auto stopped = f.events_named("notes-stopped");
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_EQ(stopped[0].payload, **id);
}

TEST(RecordingController, KeepRecordingExtendsANearLimitOnceOnly) {
  RecordingFixture f;
  f.services.max_recording_minutes = [] { return std::optional<Json>(60); };
  f.make_controller();
  ASSERT_TRUE(f.start());
  // recording() hands out a const pointer, but keep_recording changes the limit and the extended
  // flag, so the test casts the const away to call it directly.
  auto &recording = const_cast<recording::Recording &>(*f.controller->recording());
  EXPECT_EQ(recording.limit_ms, 3'600'000u);
  // The second argument is the time recorded so far. At 3,240,000 ms there are 6 minutes to go,
  // which is not near enough to the limit to extend it.
  recording::keep_recording(recording, 3'600'000 - 360'000); // 6 minutes left: no extension
  EXPECT_EQ(recording.limit_ms, 3'600'000u);
  // At 3,360,000 ms 4 minutes are left, so the limit grows by 30 minutes: 3,600,000 + 1,800,000 =
  // 5,400,000. The addition is made to the old limit, not to the present time.
  recording::keep_recording(recording, 3'600'000 - 240'000); // 4 minutes left
  EXPECT_EQ(recording.limit_ms, 5'400'000u);
  EXPECT_TRUE(recording.extended);
  // One minute before the new limit would be near enough, but the extended flag is set and a
  // second extension is refused.
  recording::keep_recording(recording, 5'400'000 - 60'000);
  EXPECT_EQ(recording.limit_ms, 5'400'000u);
}

TEST(RecordingController, AHandlerThatThrowsLosesItsMessageAndTheNextIsServed) {
  RecordingFixture f;
  f.services.speech_model =
      [](engine::Engine) -> Result<std::shared_ptr<recognition::SpeechModel>> {
    throw std::runtime_error("model cache broken");
  };
  f.make_controller();
  LogCapture log;
  auto lost = f.start();
  ASSERT_FALSE(lost);
  // The exception ends the handler before it answers, and the caller learns of it through "no
  // reply" instead of waiting without end.
  EXPECT_EQ(lost.error().message, "no reply");
  EXPECT_TRUE(log.contains("notes: handling a message panicked, going on"));
  // An ordinary refusal shows two things: the controller still serves messages, and the failed
  // start left no half-begun recording behind.
  auto stop = f.stop();
  ASSERT_FALSE(stop);
  EXPECT_EQ(stop.error().message, recording::kNotRecording);
}

TEST(RecordingLimit, MaxRecordingMinutesNamesTheMinutes) {
  struct Case {
    std::optional<Json> value;
    std::uint64_t limit;
  };
  // Of these values the whole numbers 60 and 30 are taken, times 60,000 ms. A fraction type such
  // as 60.0, a negative number, zero, text, a boolean, null and a missing setting all give two
  // hours, 7,200,000 ms.
  const Case cases[] = {
      {Json(60), 3'600'000},      {Json(30), 1'800'000},     {Json(60.0), 7'200'000},
      {Json(-60), 7'200'000},     {Json("60"), 7'200'000},   {Json(true), 7'200'000},
      {Json(nullptr), 7'200'000}, {std::nullopt, 7'200'000}, {Json(0), 7'200'000},
  };
  for (const auto &c : cases)
    EXPECT_EQ(recording::recording_limit_ms(c.value), c.limit)
        << (c.value ? c.value->dump() : "none");
}

TEST(RecordingController, QuickNoteTogglesAndEscDiscards) {
  RecordingFixture f;
  std::vector<std::string> bar;
  std::vector<std::int64_t> deleted;
  f.services.set_voice_bar_state = [&](std::string_view state) { bar.emplace_back(state); };
  f.services.delete_note = [&](std::int64_t id) { deleted.push_back(id); };
  f.make_controller();
  // Sends one toggle and takes its reply at once. handle runs on this thread, so the answer is
  // already in the channel when it returns and no waiting is needed.
  auto toggle = [&](bool other_live) {
    auto [reply, answer] = make_channel<Result<recording::QuickNoteOutcome>>();
    f.controller->handle(msg::ToggleQuickNote{std::move(reply), other_live, false});
    return *answer.try_recv();
  };
  // With another recording live elsewhere the toggle starts nothing, and the bar is told
  // "already-recording".
  EXPECT_EQ(toggle(true)->kind, recording::QuickNoteOutcome::Kind::Ignored);
  auto started = toggle(false);
  ASSERT_EQ(started->kind, recording::QuickNoteOutcome::Kind::Started);
  EXPECT_EQ(f.note(started->note_id)->summary.type, "memo");
  auto stopped = toggle(false);
  EXPECT_EQ(stopped->kind, recording::QuickNoteOutcome::Kind::Stopped);
  EXPECT_EQ(stopped->note_id, started->note_id);
  auto second = toggle(false);
  f.controller->handle(msg::EscPressed{});
  EXPECT_EQ(f.controller->recording(), nullptr);
  // Esc deletes the note it interrupted. The first quick note, ended by a toggle, is kept, so its
  // id must not be in this list.
  EXPECT_THAT(deleted, ElementsAre(second->note_id));
  EXPECT_EQ(f.events_named("quick-note-discarded").size(), 1u);
  // The order tells the whole story: the ignored toggle, then shown and hidden for the stopped
  // note, then shown and hidden for the discarded one.
  EXPECT_THAT(bar, ElementsAre("already-recording", "memo", "hidden", "memo", "hidden"));
  f.controller->join_finishers();
}

// The recording's two ends read one battery, and a sampler thread runs for the recording: the
// finisher's "notes_recording" gets the drain and the process's real peak memory.
TEST(RecordingController, AStoppedRecordingIsMeasuredByItsBatteryEndsAndPeakMemory) {
  RecordingFixture f;
  auto power = std::make_shared<platform::fake::FakePowerStatus>();
  power->set({platform::PowerSource::OnBattery, 80.0});
  // Reads the fake at the moment of the call, so the start sees 80 percent and the stop sees 70.
  f.services.battery_now = [power] { return power->on_external_power(); };
  f.make_controller();
  auto id = f.start();
  ASSERT_TRUE(id) << id.error().message;
  f.mono.advance(std::chrono::minutes(30));
  power->set({platform::PowerSource::OnBattery, 70.0});
  ASSERT_TRUE(f.stop());

  std::optional<cloud::metric::NotesRecording> measured;
  recording::FinishServices finish;
  // The test finishes the note itself with its own services, so that the metric can be caught
  // instead of sent.
  finish.store = f.store;
  finish.audio = f.services.audio;
  finish.battery_now = f.services.battery_now;
  finish.report_metric = [&](engine::Engine, const cloud::Metric &metric) {
    // Other kinds of metric may pass through the same hook; they are left alone.
    if (auto *recording = std::get_if<cloud::metric::NotesRecording>(&metric))
      measured = *recording;
  };
  std::lock_guard lock(f.events_lock);
  ASSERT_EQ(f.finished.size(), 1u);
  recording::finish_note(recording::stopped_note(f.finished[0]), finish);
  ASSERT_TRUE(measured);
  EXPECT_DOUBLE_EQ(measured->duration_s, 1'800.0);
  // The peak is the real memory of the test process, so no exact figure can be expected, merely
  // one that shows it was sampled.
  EXPECT_GT(measured->peak_memory_mb, 1.0);
  ASSERT_TRUE(measured->battery_pct_per_hour);
  // Ten points lost in 1,800 s, half an hour, make 20 points an hour.
  EXPECT_DOUBLE_EQ(*measured->battery_pct_per_hour, 20.0);
}

// Esc belongs to the recording only while a new quick note runs: a press (not the release)
// reaches the controller as EscPressed, and the claim goes with the note however it ends.
TEST(RecordingController, EscIsClaimedOnlyWhileANewQuickNoteRuns) {
  RecordingFixture f;
  auto keys = std::make_shared<platform::fake::FakeRegistrar>();
  auto [tx, rx] = make_channel<recording::NotesMsg>();
  f.services.shortcuts = keys;
  // The key press becomes a message in a channel that nothing here reads by itself. The test takes
  // it out and hands it to the controller, as a loop would.
  f.services.esc_pressed = [tx] { (void)tx.send(msg::EscPressed{}); };
  f.make_controller();

  auto meeting = f.start();
  ASSERT_TRUE(meeting);
  f.controller->update_escape_claim();
  // take_log empties the log as it returns it, so each check covers what happened since the one
  // before. A meeting leaves Esc alone, and the log is empty.
  EXPECT_TRUE(keys->take_log().empty());
  ASSERT_TRUE(f.stop());

  ASSERT_EQ(f.toggle_quick_note(), recording::QuickNoteOutcome::Kind::Started);
  EXPECT_THAT(keys->take_log(), ElementsAre("+Escape"));
  ASSERT_TRUE(keys->press("Escape", false));
  // The release of the key must send nothing, or one press would count twice.
  EXPECT_FALSE(rx.try_recv());
  ASSERT_TRUE(keys->press("Escape", true));
  auto pressed = rx.try_recv();
  ASSERT_TRUE(pressed && std::holds_alternative<msg::EscPressed>(*pressed));
  f.controller->handle(std::move(*pressed));
  // The claim is brought into line with the recording by this call, made after the message was
  // handled: the note is gone, so the key is given back.
  f.controller->update_escape_claim();
  EXPECT_EQ(f.controller->recording(), nullptr);
  EXPECT_THAT(keys->take_log(), ElementsAre("-Escape"));

  ASSERT_EQ(f.toggle_quick_note(), recording::QuickNoteOutcome::Kind::Started);
  ASSERT_EQ(f.toggle_quick_note(), recording::QuickNoteOutcome::Kind::Stopped);
  // Ending the note by a second toggle gives the key back just as Esc does.
  EXPECT_THAT(keys->take_log(), ElementsAre("+Escape", "-Escape"));

  // Held by another program: the note runs without Esc, and the release is still made.
  keys->take("Escape");
  LogCapture log;
  ASSERT_EQ(f.toggle_quick_note(), recording::QuickNoteOutcome::Kind::Started);
  EXPECT_TRUE(log.contains("notes: Esc claim=true failed: HotKey already registered: Escape"));
  ASSERT_EQ(f.toggle_quick_note(), recording::QuickNoteOutcome::Kind::Stopped);
  // The refused claim leaves no "+Escape" entry, so the release stands alone.
  EXPECT_THAT(keys->take_log(), ElementsAre("-Escape"));
  f.controller->join_finishers();
}

TEST(RecordingController, MicBlocksHeardWhileTheModelLoadsShiftNoLine) {
  RecordingFixture f;
  // Five seconds of the microphone, the last two spoken, pile up while the start waits for
  // the speech model; the controller gets them only once the start is done.
  std::vector<msg::MicAudio> waiting;
  f.services.speech_model =
      [&](engine::Engine) -> Result<std::shared_ptr<recognition::SpeechModel>> {
    // A hundred blocks for five seconds make 50 ms each. Those from number 60 on are loud, which
    // is 40 blocks or the last 2 seconds.
    for (int i = 0; i < 100; ++i)
      waiting.push_back(f.captured_block(i >= 60));
    return f.model;
  };
  f.make_controller();
  auto id = f.start();
  ASSERT_TRUE(id) << id.error().message;
  for (auto &block : waiting)
    f.controller->handle(std::move(block));
  f.mic_seconds(1.0, false);
  f.mic_seconds(2.0, true); // 1000..3000 ms of the recording
  f.mic_seconds(1.0, false);
  ASSERT_TRUE(f.stop());

  auto lines = f.segments(*id);
  // If the waiting blocks were counted, their speech would form a line of its own at 3000..5000 ms
  // and the later one would move from 1000 to 6000 ms.
  ASSERT_EQ(lines.size(), 1u) << "what was said before the recording began is not in it";
  EXPECT_NEAR(static_cast<double>(lines[0].start_ms), 1000, 40);
  EXPECT_NEAR(static_cast<double>(lines[0].end_ms), 3000, 40);
}

// Recognises as LoudSpanModel does, but its first window throws, as a failing runtime can.
class ThrowsFirstModel final : public recognition::SpeechModel {
public:
  engine::Engine engine() const override { return inner.engine(); }
  std::span<const std::string_view> languages() const override { return inner.languages(); }
  tl::expected<std::vector<recognition::SpeechSegment>, engine::TranscribeError>
  transcribe(std::span<const float> samples,
             const recognition::TranscribeOptions &options) override {
    // exchange reads and clears the flag in one step, so exactly one call throws, even if two were
    // to arrive together. Later calls go to the inner model.
    if (first.exchange(false)) throw std::runtime_error("inference failed: out of memory");
    return inner.transcribe(samples, options);
  }
  LoudSpanModel inner;
  std::atomic<bool> first{true};
};

TEST(RecordingController, AnExceptionInTranscriptionIsCountedAndTheStreamGoesOn) {
  RecordingFixture f;
  // One model is made here and returned by the hook each time, so the cleared flag is kept; a new
  // model per request would throw again.
  auto model = std::make_shared<ThrowsFirstModel>();
  f.services.speech_model =
      [model](engine::Engine) -> Result<std::shared_ptr<recognition::SpeechModel>> {
    return model;
  };
  f.make_controller();
  LogCapture log;
  auto id = f.start();
  ASSERT_TRUE(id);
  f.mic_seconds(0.5, false);
  f.mic_seconds(1.0, true); // 500..1500 ms: its recognition throws
  f.mic_seconds(0.5, false);
  f.mic_seconds(1.0, true); // 2000..3000 ms
  f.mic_seconds(0.5, false);

  // The count is fetched while the recording runs, since recording() is null after the stop.
  auto panics = f.controller->recording()->session->transcribe_panics;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Recognition works on another thread in real time, so the test waits for the count, giving up
  // after 20 s so that a missing panic fails the check below instead of hanging.
  while (panics->load() == 0 && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(panics->load(), 1u);
  f.controller->tick();
  auto status = f.events_named("notes_status");
  ASSERT_FALSE(status.empty());
  // The count reaches listeners through the status event, which the tick above sends.
  EXPECT_EQ(status.back().payload["transcribe_panics"], 1);
  EXPECT_TRUE(log.contains("panic: mic transcription panicked: inference failed: out of memory"));

  ASSERT_TRUE(f.stop());
  auto lines = f.segments(*id);
  // The stretch whose recognition threw is lost and not tried again. The next one is stored at its
  // true time, 2000..3000 ms, so the failure does not shift what follows.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NEAR(static_cast<double>(lines[0].start_ms), 2000, 40);
  EXPECT_NEAR(static_cast<double>(lines[0].end_ms), 3000, 40);
}

} // namespace
} // namespace tessaly::testing
