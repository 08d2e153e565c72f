// The main window brought back, and the "note_recorded" measurement over a real notes file.
#include "src/app/shared_routines.h"
#include "src/common/files.h"
#include "src/shell/headless_shell.h"
#include "src/store/notes/notes.h"
#include "src/store/notes/schema.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace tessaly::app {
namespace {

TEST(SharedRoutines, ShowMainWindowShowsAndFocusesIt) {
  auto context = config::build_app_context({});
  ASSERT_TRUE(context) << context.error().message;
  shell::HeadlessShell shell({}, std::move(*context));
  // Hiding the window first makes the later visible check depend on show_main_window, not on the
  // state the shell started in.
  ASSERT_TRUE(shell.hide_window("main"));
  show_main_window(shell);
  auto main = shell.window("main");
  ASSERT_TRUE(main);
  EXPECT_TRUE(main->visible);
  EXPECT_EQ(main->focus_requests, 1);
}

TEST(SharedRoutines, NoteRecordedCountsThisRecordingsWords) {
  tessaly::testing::TempDir dir;
  auto db = store::open_notes_db((dir / "notes.db").string());
  ASSERT_TRUE(db);
  store::NotesStore store(std::move(*db));
  std::int64_t note = 0;
  {
    // The lock lives only in this block, so it is released before the store is handed to the
    // measurement below.
    auto locked = store.lock();
    note = *store::insert_note(locked.db(), "", 0);
    // Counting from 5000 ms drops the first segment. The marker starts exactly at 5000, so it is
    // in range but adds no words, and the last segment gives the expected 3. Ignoring the start
    // time would give 6, and counting the marker would give 4.
    for (auto [start, text] : {std::pair{0, "before the pause"}, std::pair{5'000, "[Resumed]"},
                               std::pair{6'000, "three more words"}})
      ASSERT_TRUE(store::insert_segment(locked.db(), note, "mic", start, start + 500, text, 1.0f));
  }
  std::vector<std::string> payloads;
  // The payload arrives as a view, so it is copied into a string that can be checked after the
  // call returns. The vector is captured by reference and has to outlive the sink.
  cloud::MetricSink sink("cpu_only", [&](std::string_view, std::string_view payload) {
    payloads.emplace_back(payload);
    return true;
  });
  note_transcript_length(store, sink, "parakeet",
                         {.note_id = note,
                          .since_ms = 5'000,
                          .quick_note = true,
                          .duration_ms = 1'500,
                          .live_answers = false});
  // A note id with no segments still sends a metric, with a word count of 0.
  note_transcript_length(
      store, sink, "parakeet",
      {.note_id = 999, .since_ms = 0, .quick_note = false, .duration_ms = 0, .live_answers = true});
  ASSERT_EQ(payloads.size(), 2u);
  EXPECT_NE(payloads[0].find(R"("words":3)"), std::string::npos) << payloads[0];
  EXPECT_NE(payloads[0].find(R"("source":"quick_note")"), std::string::npos) << payloads[0];
  EXPECT_NE(payloads[0].find(R"("duration_s":1.5)"), std::string::npos) << payloads[0];
  EXPECT_NE(payloads[1].find(R"("words":0)"), std::string::npos) << payloads[1];
}

} // namespace
} // namespace tessaly::app

namespace tessaly::app {
namespace {

store::NoteSegment line(std::int64_t start_ms, std::string text) {
  store::NoteSegment segment;
  segment.start_ms = start_ms;
  segment.text = std::move(text);
  return segment;
}

// The start is inclusive and tested for each line, so the line at 999 is left out even though it
// comes last. From 1000 on, the mixed tabs and spaces separate 3 words, the exact marker gives 0,
// the marker with a leading space counts as 1, blank and empty lines give 0, and the no-break and
// ideographic spaces separate 3 more, 7 in all. The second argument is added to that: 10 + 7 = 17.
TEST(SharedRoutines, CountsTheWordsFromTheRecordingsOwnLinesOn) {
  const std::vector<store::NoteSegment> lines = {
      line(500, "before the start"),
      line(1000, "one\t two  three"),
      line(1500, "[Resumed]"),
      line(1600, " [Resumed]"),
      line(1700, "   "),
      line(1800, ""),
      line(1900, "no\u00a0break\u3000ideographic"),
      line(999, "just before"),
  };
  EXPECT_EQ(count_transcript_words(1000, 0, lines), 3u + 1u + 3u);
  EXPECT_EQ(count_transcript_words(1000, 10, lines), 17u);
  EXPECT_EQ(count_transcript_words(0, 0, {}), 0u);
}

TEST(SharedRoutines, AFolderHoldsTheApplicationsEntryByItsLowercaseNameAtTheEnd) {
  struct Case {
    std::vector<std::string> names;
    bool found;
  } cases[] = {
      {{"other", "ant.tessaly"}, true}, {{"tessaly"}, true}, {{"Tessaly", "ANT.TESSALY"}, false},
      {{"tessaly.json"}, false},        {{}, false},
  };
  for (const Case &c : cases) {
    // A new folder for each case keeps one case's entries from satisfying the next.
    tessaly::testing::TempDir folder;
    for (const auto &name : c.names)
      std::filesystem::create_directories(folder / name);
    EXPECT_EQ(list_dir_entries(std::filesystem::directory_iterator(folder.path())), c.found)
        << ::testing::PrintToString(c.names);
  }
}

TEST(SharedRoutines, LaunchAtLoginStatesAnswerTheirJsonNames) {
  struct Case {
    Result<LaunchAtLoginState, std::string> result;
    commands::Answer answer;
  } cases[] = {
      {LaunchAtLoginState::On, {.ok = true, .json = R"("on")"}},
      {LaunchAtLoginState::Off, {.ok = true, .json = R"("off")"}},
      {LaunchAtLoginState::NeedsApproval, {.ok = true, .json = R"("needsApproval")"}},
      {tl::unexpected(std::string("no autostart folder")),
       {.ok = false, .json = R"("no autostart folder")"}},
  };
  for (const Case &c : cases) {
    // The optional stays empty until the reply is called, and it is checked straight after the
    // call, so the answer has to come before launch_at_login_state_to_json returns.
    std::optional<commands::Answer> got;
    commands::Reply reply([&got](commands::Answer answer) { got = std::move(answer); });
    launch_at_login_state_to_json(c.result, reply);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->ok, c.answer.ok);
    // The json text includes its quotes, for an error message as well as for a state.
    EXPECT_EQ(got->json, c.answer.json);
  }
}

} // namespace
} // namespace tessaly::app
