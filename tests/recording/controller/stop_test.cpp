// The stop's hand-off to the note finisher: a quick voice note goes from the press to a stored,
// finished note with its live guard let go, and the too-short slot answers only its own note.
#include "src/recording/controller/finish_slots.h"
#include "src/recording/controller/stop.h"

#include "tests/recording/controller/recording_fixture.h"

#include <gtest/gtest.h>

namespace tessaly::testing {
namespace {

namespace msg = recording::notes_msg;

// The one toggle message both starts and stops the note, and the finisher here is the real
// finish_note run on the fixture's store, so the checks at the end read what was stored.
TEST(StopHandOff, AQuickVoiceNoteGoesFromPressToAStoredFinishedNote) {
  RecordingFixture f;
  recording::FinishServices finish;
  finish.store = f.store;
  finish.audio = f.services.audio;
  finish.emit = f.services.emit;
  std::vector<recording::FinishOutcome> outcomes;
  recording::add_recorder_parts(finish, f.services);
  // The finisher writes to outcomes and finish by reference, so both must outlive it and outcomes
  // may be read only after join_finishers.
  f.services.finish_note = [&](recording::StoppedRecording stopped) {
    outcomes.push_back(recording::finish_note(recording::stopped_note(stopped), finish));
  };
  f.make_controller();
  auto toggle = [&] {
    // try_recv does not wait, so the reply has to be sent before handle returns; an empty channel
    // would make the dereference below undefined.
    auto [reply, answer] = make_channel<Result<recording::QuickNoteOutcome>>();
    f.controller->handle(msg::ToggleQuickNote{std::move(reply), false, false});
    return *answer.try_recv();
  };
  auto started = toggle();
  ASSERT_TRUE(started);
  // Half a second of silence puts the start of speech at 500 ms, which the segment's start is
  // checked against below.
  f.mic_seconds(0.5, false);
  f.mic_seconds(1.5, true);
  f.mic_seconds(0.5, false);
  auto stopped = toggle();
  ASSERT_TRUE(stopped);
  f.controller->join_finishers();

  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0], recording::FinishOutcome::Finished); // never offered as too short
  auto note = f.note(started->note_id);
  ASSERT_TRUE(note);
  EXPECT_EQ(note->summary.type, "memo");
  EXPECT_EQ(note->summary.status, "ready");
  ASSERT_EQ(note->segments.size(), 1u);
  EXPECT_NEAR(static_cast<double>(note->segments[0].start_ms), 500, 40);
  auto finished = f.events_named("note-finished");
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0].payload, started->note_id);
  std::lock_guard lock(f.services.live_notes->lock);
  EXPECT_TRUE(f.services.live_notes->ids.empty());
}

// Receiving empties the channel, so each later successful try_recv proves a new signal. Keeping a
// note does not free its slot: note 7 can be signalled again until its own clear.
TEST(ShortNoteSlot, SignalsAndClearsOnlyItsOwnNote) {
  recording::FinishSlots slots;
  auto [keep, kept] = make_channel<std::monostate>();
  slots.place_short_note(7, keep);
  EXPECT_FALSE(slots.keep_short_note(8)) << "no finisher waits for note 8";
  EXPECT_FALSE(kept.try_recv());
  EXPECT_TRUE(slots.keep_short_note(7));
  EXPECT_TRUE(kept.try_recv());
  slots.clear_short_note(8);
  EXPECT_TRUE(slots.keep_short_note(7));
  EXPECT_TRUE(kept.try_recv()) << "another note's clear leaves the slot";
  slots.clear_short_note(7);
  EXPECT_FALSE(slots.keep_short_note(7)) << "its time has passed";
  EXPECT_FALSE(kept.try_recv());
}

// Two short meetings ended close together: placing the second leaves the first waiting, and
// each keep reaches its own finisher.
TEST(ShortNoteSlot, HoldsEveryWaitingNote) {
  recording::FinishSlots slots;
  auto [first, first_kept] = make_channel<std::monostate>();
  auto [second, second_kept] = make_channel<std::monostate>();
  slots.place_short_note(7, first);
  slots.place_short_note(8, second);
  EXPECT_TRUE(slots.keep_short_note(7));
  EXPECT_TRUE(first_kept.try_recv());
  EXPECT_FALSE(second_kept.try_recv());
  slots.clear_short_note(8);
  // Note 7 was signalled once already and note 8 is cleared, yet its slot still answers.
  EXPECT_TRUE(slots.keep_short_note(7));
  slots.clear_short_note(7);
}

// Asking for note 6 must leave the mark of note 5 in place; the first take by note 5 uses it up,
// so the second finds nothing.
TEST(LiveAnswersNote, IsTakenOnceByItsOwnNote) {
  recording::FinishSlots slots;
  slots.live_answers_started(5);
  EXPECT_FALSE(slots.take_live_answers(6));
  EXPECT_TRUE(slots.take_live_answers(5));
  EXPECT_FALSE(slots.take_live_answers(5));
}

} // namespace
} // namespace tessaly::testing
