// "delete_all" and "set_keep_audio" through dispatch_command on real database files: what the
// wipe empties and what it keeps, the share sweep, a recording that is stopped first (or that
// does not stop), and a failed step answered as a failure.
#include "src/commands/data_commands.h"
#include "src/commands/dispatch.h"
#include "src/recording/controller/live_notes.h"
#include "src/recording/controller/messages.h"
#include "src/store/history/history.h"
#include "src/store/notes/schema.h"
#include "tests/commands/fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tessaly::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tessaly::testing::read_file;
using tessaly::testing::TempDir;
using tessaly::testing::write_file;

// One note with a line and a share. Its id 7 is also the name of the audio file and the id put
// into the live notes below, and the share row is what leaves a share_revokes row behind after the
// wipe.
constexpr const char *kMeetings = R"sql(
INSERT INTO notes (id, title, started_at, status) VALUES (7, 'Standup', 0, 'ready');
INSERT INTO segments (note_id, stream, start_ms, end_ms, raw_text) VALUES (7, 'mic', 0, 1, 'hi');
INSERT INTO note_shares VALUES (7, 'share-7', 'https://x/7');
)sql";

// The table name is joined into the statement because SQLite binds values and not identifiers; the
// callers pass literals. The lock is held until the count has been read.
std::int64_t count(db::LockedDatabase &store, const std::string &table) {
  auto locked = store.lock();
  return *locked->query_value<std::int64_t>("SELECT count(*) FROM " + table);
}

// The five stores over real files in a temporary folder, registered on a fake host.
struct LocalStores {
  // The stores start with something to lose: a note, a dictation, a row in the knowledge tables,
  // declined corrections and an audio file. Without these, expect_wiped would pass on stores that
  // were empty from the start.
  LocalStores() {
    auto notes_db = store::open_notes_db((root / "notes.db").string());
    EXPECT_TRUE(notes_db);
    EXPECT_TRUE(notes_db->exec(kMeetings));
    notes = std::make_shared<store::NotesStore>(std::move(*notes_db));
    auto history_db = store::history::open_history_db((root / "history.db").string());
    EXPECT_TRUE(history_db);
    store::history::NewDictation said;
    said.text = "hello there";
    EXPECT_TRUE(store::history::save_dictation(*history_db, said, 1000));
    history = std::make_shared<store::history::History>(std::move(*history_db));
    auto kb_db = knowledge::open_knowledge_db((root / "knowledge.db").string());
    EXPECT_TRUE(kb_db);
    EXPECT_TRUE(kb_db->exec(
        "INSERT INTO documents (id, name, status, added_at) VALUES (1, 'a.pdf', 'ready', 1);"
        "INSERT INTO chunks (id, doc_id) VALUES (1, 1);"
        "INSERT INTO questions (chunk_id, doc_id, text) VALUES (1, 1, 'q');"
        "INSERT INTO chunks_fts (rowid, text) VALUES (1, 'x');"));
    kb = std::make_shared<knowledge::Kb>(std::move(*kb_db));
    // The two dictionary files fare differently in the wipe: the words the user entered stay,
    // while the declined corrections beside them go.
    dictionary->file = root / "dictionary";
    write_file(root / "dictionary", "Tessaly\n");
    write_file(root / "dictionary-declined", "teh\n");
    audio->folder = root / "audio";
    fs::create_directories(audio->folder);
    write_file(audio->folder / "7.opus", "opus");
    // The registration must succeed for each state, as the commands look their stores up on the
    // host and not in this struct.
    for (auto state :
         {host->states().manage(notes), host->states().manage(history), host->states().manage(kb),
          host->states().manage(dictionary), host->states().manage(audio),
          host->states().manage(live), host->states().manage(sweep)})
      EXPECT_TRUE(state);
  }

  // A call without an answer becomes a failed one with a text of its own, so the checks can read
  // ok and json without testing an optional first.
  Answer call(std::string name, std::string_view json = "{}") {
    auto [c, slot] = testing::make_call(std::move(name), Json::parse(json), host);
    EXPECT_TRUE(dispatch_command(std::move(c)));
    return slot->wait().value_or(Answer{.ok = false, .json = "(no answer)"});
  }

  // Declared first, so it is destroyed last: the stores with open files in the folder are released
  // before the folder is.
  TempDir root;
  std::shared_ptr<testing::FakeHost> host = std::make_shared<testing::FakeHost>();
  std::shared_ptr<store::NotesStore> notes;
  std::shared_ptr<store::history::History> history;
  std::shared_ptr<knowledge::Kb> kb;
  std::shared_ptr<engine::Dictionary> dictionary = std::make_shared<engine::Dictionary>();
  std::shared_ptr<recording::audio_store::AudioStore> audio =
      std::make_shared<recording::audio_store::AudioStore>();
  std::shared_ptr<recording::LiveNotes> live = std::make_shared<recording::LiveNotes>();
  // The sweep's lambda below holds this, so the struct must stay where it was built; the atomic
  // member already keeps it from being copied or moved.
  std::atomic<int> sweeps{0};
  std::shared_ptr<store::ShareRevokeSweep> sweep =
      std::make_shared<store::ShareRevokeSweep>(store::ShareRevokeSweep{[this] { ++sweeps; }});
};

void expect_wiped(LocalStores &s) {
  EXPECT_EQ(count(*s.notes, "notes"), 0);
  EXPECT_EQ(count(*s.notes, "segments"), 0);
  EXPECT_EQ(count(*s.notes, "share_revokes"), 1); // kept for the sweep
  EXPECT_EQ(count(*s.history, "dictations"), 0);
  EXPECT_EQ(count(*s.history, "daily"), 0);
  for (const char *table : {"documents", "chunks", "questions", "chunks_fts"})
    EXPECT_EQ(count(*s.kb, table), 0) << table;
  EXPECT_FALSE(fs::exists(s.audio->folder));
  EXPECT_FALSE(fs::exists(s.root / "dictionary-declined"));
  EXPECT_EQ(read_file(s.root / "dictionary"), "Tessaly\n");
  EXPECT_EQ(s.sweeps, 1);
}

TEST(DeleteAll, EmptiesTheThreeDatabasesAndTheAudioFolderThenStartsTheShareSweep) {
  LocalStores s;
  tessaly::testing::LogCapture log;
  const Answer answer = s.call("delete_all");
  EXPECT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(answer.json, "null");
  expect_wiped(s);
  EXPECT_TRUE(log.messages().empty());
  // Nothing left to delete: still fine.
  auto bare = knowledge::open_knowledge_db(":memory:");
  ASSERT_TRUE(bare);
  // Called directly on the stores that the command has just emptied: the missing audio folder and
  // the missing declined corrections count as done, not as failures.
  EXPECT_TRUE(wipe_local_data({.notes = *s.notes,
                               .audio = *s.audio,
                               .history = *s.history,
                               .knowledge = *std::make_shared<knowledge::Kb>(std::move(*bare)),
                               .dictionary = *s.dictionary}));
}

TEST(DeleteAll, ARecordingIsStoppedAndSavedFirst) {
  LocalStores s;
  auto [tx, rx] = make_channel<recording::NotesMsg>();
  s.host->states().manage(std::make_shared<recording::NotesTx>(recording::NotesTx{tx}));
  s.live->ids = {7};
  // Plays the recording controller: it answers the first Stop and ends. The ids are cleared before
  // the reply goes out, so that whoever looks at them after the reply finds no live note.
  std::jthread controller([&rx, live = s.live] {
    while (auto message = rx.recv()) {
      if (auto *stop = std::get_if<recording::notes_msg::Stop>(&*message)) {
        {
          std::lock_guard lock(live->lock);
          live->ids.clear();
        }
        (void)stop->reply.send(std::int64_t{1});
        return;
      }
    }
  });
  const Answer answer = s.call("delete_all");
  EXPECT_TRUE(answer.ok) << answer.json;
  expect_wiped(s);
}

TEST(DeleteAll, ARecordingThatDoesNotStopLeavesEverythingAsItWas) {
  LocalStores s;
  s.live->ids = {7}; // no controller answers: its loop has ended
  auto [tx, rx] = make_channel<recording::NotesMsg>();
  s.host->states().manage(std::make_shared<recording::NotesTx>(recording::NotesTx{tx}));
  rx = {};
  // The bound on waiting for the stop is itself a state on the host. With 50 ms the test does not
  // have to sit out a longer wait for a controller that is gone.
  s.host->states().manage(std::make_shared<RecordingStopBound>(RecordingStopBound{50ms}));
  const Answer answer = s.call("delete_all");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.json, Json(std::string(kStopRecordingFirst)).dump());
  // The refusal comes before the first deletion: the note, the dictation, the audio file and the
  // declined corrections are untouched, and no sweep starts.
  EXPECT_EQ(count(*s.notes, "notes"), 1);
  EXPECT_EQ(count(*s.history, "dictations"), 1);
  EXPECT_TRUE(fs::exists(s.audio->folder / "7.opus"));
  EXPECT_TRUE(fs::exists(s.root / "dictionary-declined"));
  EXPECT_EQ(s.sweeps, 0);
}

TEST(DeleteAll, AFailedStepIsAnsweredAsAFailure) {
  LocalStores s;
  // The declined corrections cannot be deleted (a folder with something in it stands in their
  // place): the wipe goes on, and the answer says what failed.
  fs::remove(s.root / "dictionary-declined");
  // The inner folder is what makes the deletion fail: a plain remove would take an empty folder
  // away.
  fs::create_directories(s.root / "dictionary-declined" / "inside");
  tessaly::testing::LogCapture log;
  const Answer answer = s.call("delete_all");
  ASSERT_EQ(log.messages().size(), 1u);
  EXPECT_TRUE(
      log.messages()[0].starts_with("dictionary: could not delete the declined corrections"));
  EXPECT_FALSE(answer.ok);
  EXPECT_NE(answer.json.find("Could not delete the declined corrections"), std::string::npos)
      << answer.json;
  EXPECT_EQ(count(*s.notes, "notes"), 0);
  EXPECT_EQ(count(*s.history, "dictations"), 0);

  // A history that cannot be emptied ends the wipe there.
  LocalStores broken;
  {
    // Without its daily table the history cannot be emptied. The failure must leave the dictation
    // in place, come before the notes are touched and start no sweep.
    auto locked = broken.history->lock();
    ASSERT_TRUE(locked->exec("DROP TABLE daily"));
  }
  const Answer failed = broken.call("delete_all");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(count(*broken.history, "dictations"), 1); // rolled back
  EXPECT_EQ(count(*broken.notes, "notes"), 1);
  EXPECT_EQ(broken.sweeps, 0);
}

TEST(SetKeepAudio, SetsTheFlagTheRecordingsReadAtTheirStart) {
  LocalStores s;
  EXPECT_TRUE(s.call("set_keep_audio", R"({"keep": true})").ok);
  EXPECT_TRUE(s.audio->keep);
  EXPECT_TRUE(s.call("set_keep_audio", R"({"keep": false})").ok);
  EXPECT_FALSE(s.audio->keep);
  // The flag has to be there and has to be a JSON boolean: a string is refused, and so is an empty
  // object.
  EXPECT_FALSE(s.call("set_keep_audio", R"({"keep": "yes"})").ok);
  EXPECT_FALSE(s.call("set_keep_audio", "{}").ok);
}

} // namespace
} // namespace tessaly::commands
