// Starting a recording into a given note: a prepared note is started in place, an earlier one
// is resumed after a "[Resumed]" line at its end, and notes that cannot take a recording now
// are refused; the cleanup mode follows the Cloud switch and the note's own mode.
#include "src/recording/controller/recording.h"

#include "src/store/notes/notes.h"
#include "tests/recording/controller/recording_fixture.h"

#include <gtest/gtest.h>

namespace tessaly::testing {
namespace {

// Puts a note into a chosen state in the store, sends Start for it and checks both the
// controller's recording and what was stored. ended_note supplies the earlier note: one microphone
// line ending at 95 s, marked as ended with a duration of 90 s. The two lengths differ so that a
// resume shows which one it continues from. The store's lock is released when the helper returns,
// before the controller is started on the same store.
std::int64_t ended_note(RecordingFixture &f, std::optional<std::string> cleanup_mode) {
  auto locked = f.store->lock();
  auto id = *store::insert_note(locked.db(), "Earlier", 1'700'000'000'000);
  (void)store::insert_segment(locked.db(), id, "mic", 1000, 95'000, "earlier words", 1.0f);
  (void)store::mark_note_ended(locked.db(), id, 1'700'000'090'000, 90'000);
  if (cleanup_mode) (void)store::update_note_cleanup_mode(locked.db(), id, *cleanup_mode);
  return id;
}

TEST(RecordingStart, ResumesAnEarlierNoteAfterItsLastLine) {
  RecordingFixture f;
  const auto id = ended_note(f, "cloud");
  auto started = f.start(id);
  ASSERT_TRUE(started) << started.error().message;
  EXPECT_EQ(*started, id);
  // The offset is the end of the last line, not the stored duration of 90 000 ms.
  EXPECT_EQ(f.controller->recording()->offset_ms, 95'000);
  EXPECT_TRUE(f.controller->recording()->continues_note);
  auto lines = f.segments(id);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].text, "[Resumed]");
  EXPECT_EQ(lines[1].start_ms, 95'000);
  EXPECT_EQ(f.note(id)->summary.status, "recording");
  ASSERT_TRUE(f.stop());
  EXPECT_EQ(f.note(id)->summary.status, "ready");
}

TEST(RecordingStart, StartsAPreparedNoteInPlace) {
  RecordingFixture f;
  std::int64_t id = 0;
  {
    // The inner scope releases the store before start writes to it.
    auto locked = f.store->lock();
    id = *store::insert_prepared_note(locked.db(), "Planning", 0, std::nullopt);
  }
  ASSERT_TRUE(f.start(id));
  EXPECT_TRUE(f.controller->recording()->prepared);
  EXPECT_EQ(f.controller->recording()->offset_ms, 0);
  // A prepared note has nothing to resume, so no "[Resumed]" line is added.
  EXPECT_TRUE(f.segments(id).empty());
  // The note was prepared with a start time of 0; starting it replaces that with the wall clock.
  EXPECT_EQ(f.note(id)->summary.started_at, f.wall_ms);
  ASSERT_TRUE(f.stop());
}

TEST(RecordingStart, RefusesNotesThatCannotTakeARecordingNow) {
  struct Case {
    std::string status;
    std::optional<std::string> blocked;
    std::string_view refusal;
  };
  // In the second case the status alone would allow a start, so the refusal must come from the
  // blocked marker.
  const Case cases[] = {
      {"processing", std::nullopt, recording::kStillFinishing},
      {"ready", "converting", recording::kSummaryBeingWritten},
  };
  for (const auto &c : cases) {
    RecordingFixture f;
    const auto id = ended_note(f, std::nullopt);
    {
      auto locked = f.store->lock();
      (void)store::update_note_status(locked.db(), id, c.status);
      if (c.blocked) (void)store::update_note_cleanup_blocked(locked.db(), id, *c.blocked);
    }
    auto started = f.start(id);
    ASSERT_FALSE(started) << c.status;
    EXPECT_EQ(started.error().message, c.refusal);
    // The one line is the earlier one: the refusal comes before any "[Resumed]" line is written.
    EXPECT_EQ(f.segments(id).size(), 1u) << "nothing written";
  }
}

TEST(RecordingStart, TheCleanupModeFollowsTheCloudSwitchAndTheNotesOwnMode) {
  struct Case {
    bool cloud;
    std::optional<std::string> stored; // none: a new note
    bool asked_local;
    bool local_only;
  };
  // With the switch off the mode is local whatever the note says. With it on, the note's stored
  // mode decides, even against asked_local: "cloud" stays cloud in the third case.
  const Case cases[] = {
      {true, std::nullopt, false, false}, {false, std::nullopt, false, true},
      {true, "cloud", true, false},       {true, "local_only", false, true},
      {false, "cloud", false, true},
  };
  for (const auto &c : cases) {
    RecordingFixture f;
    // Stays empty unless cleanup_started is called, which the test requires.
    std::optional<std::pair<std::int64_t, bool>> told;
    f.services.cloud_on = [&] { return c.cloud; };
    f.services.cleanup_started = [&](std::int64_t id, bool local) { told.emplace(id, local); };
    // The fixture's first controller was built before these two services were set.
    f.make_controller();
    std::optional<std::int64_t> given;
    if (c.stored) given = ended_note(f, c.stored);
    auto [reply, answer] = make_channel<Result<std::int64_t>>();
    // Sent by hand because the fixture's start passes false as the last field.
    f.controller->handle(recording::notes_msg::Start{given, std::move(reply), c.asked_local});
    auto id = *answer.try_recv();
    ASSERT_TRUE(id);
    ASSERT_TRUE(told);
    EXPECT_EQ(told->second, c.local_only) << c.cloud << " " << c.stored.value_or("new");
    // The mode in force is also written to the note, so a "cloud" note started with the switch off
    // becomes "local_only".
    EXPECT_EQ(f.note(*id)->cleanup_mode, c.local_only ? "local_only" : "cloud");
    ASSERT_TRUE(f.stop());
  }
}

} // namespace
} // namespace tessaly::testing
