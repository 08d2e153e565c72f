// Deleting a note everywhere (rows, audio, passages, share) and wiping the whole database.
#include "src/store/notes/delete_everywhere.h"
#include "src/store/notes/share_queue.h"
#include "src/store/notes/wipe.h"

#include "src/common/thread_pool.h"

#include "tests/store/notes/store_fixture.h"
#include "tests/store/search/knowledge_double.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

namespace tessaly::store {
namespace {

using namespace testing;
using tessaly::testing::TempDir;
using tessaly::testing::write_file;

// Deletes a note and then looks at the places that held something of it: table rows, recordings in
// the audio folder, passages in the knowledge double and the queue of shares to revoke. A Deletion
// object prepares notes 7 and 8 with their files, and several cases then make one of these places
// fail to see what still goes ahead. Rows come first: if they can't be deleted, audio and passages
// stay, whereas a later failure is reported and brings nothing back. The last case wipes a whole
// database, where the revoke queue and the version must survive.
constexpr const char *kTwoNotes = R"sql(
INSERT INTO notes (id, title, started_at, status) VALUES (7, 'Standup', 0, 'ready'), (8, 'Other', 0, 'ready');
INSERT INTO segments (note_id, stream, start_ms, end_ms, raw_text) VALUES (7, 'mic', 0, 1, 'hi'), (8, 'mic', 0, 1, 'yo');
INSERT INTO answers (note_id, asked_ms, speaker, question, answer, sources, mode) VALUES (7, 1, 'You', 'Q', 'A', '[]', 'screen');
INSERT INTO todos (id, note_id, text, status, position, origin, created_at) VALUES
  (1, 7, 'open one', 'open', 1, 'meeting', 0), (2, 7, 'done one', 'done', 2, 'meeting', 0);
INSERT INTO note_shares VALUES (7, 'share-7', 'https://x/7'), (8, 'share-8', 'https://x/8');
INSERT INTO share_revokes VALUES ('older');
)sql";

std::vector<std::string> files_in(const std::filesystem::path &dir) {
  std::vector<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  // A directory is listed in no fixed order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  return names;
}

// The services are built from the folder, the store and the knowledge double, so those members
// must stay declared above them.
struct Deletion {
  TempDir dir;
  NotesStore store{fresh_db()};
  search::testing::KnowledgeDouble knowledge;
  DeleteNoteServices services{store, dir.path() / "audio", &knowledge, nullptr};

  Deletion() {
    exec(store.lock().db(), kTwoNotes);
    std::filesystem::create_directories(services.audio_dir);
    // Three of these belong to note 7: "7.opus", "7-1.opus" and "7-mic.pcm". The others come close
    // by number or ending and must survive.
    for (const char *name :
         {"7.opus", "7-1.opus", "7-mic.pcm", "7-x.wav", "70.opus", "8.opus", "7.pcm", "17-1.opus"})
      write_file(services.audio_dir / name, "x");
  }
  // Holds the store's lock for this one query and returns the value after releasing it.
  template <class T> T value(const std::string &sql) {
    auto locked = store.lock();
    return testing::value<T>(locked.db(), sql);
  }
};

TEST(DeleteNote, RemovesRowsAudioAndPassagesAndKeepsTodosByDefault) {
  Deletion d;
  // Gives no choice about the to-dos, so the default applies: they stay with their status but lose
  // their link to the note.
  auto deleted = delete_note_command(d.services, 7, std::nullopt);
  ASSERT_TRUE(deleted) << deleted.error();
  EXPECT_EQ(files_in(d.services.audio_dir),
            (std::vector<std::string>{"17-1.opus", "7-x.wav", "7.pcm", "70.opus", "8.opus"}));
  EXPECT_EQ(d.knowledge.deleted_notes, std::vector<std::int64_t>{7});
  EXPECT_EQ(d.value<std::int64_t>("SELECT COUNT(*) FROM notes"), 1);
  EXPECT_EQ(d.value<std::int64_t>("SELECT COUNT(*) FROM segments WHERE note_id = 7"), 0);
  EXPECT_EQ(d.value<std::int64_t>("SELECT COUNT(*) FROM answers"), 0);
  EXPECT_EQ(d.value<std::string>("SELECT group_concat(status || ':' || ifnull(note_id, 'null')) "
                                 "FROM todos ORDER BY id"),
            "open:null,done:null");
  EXPECT_EQ(d.value<std::int64_t>("SELECT COUNT(*) FROM todo_events"), 0);
  // The share of note 7 joins the id already queued. Note 8 still exists, so share-8 must not
  // appear.
  EXPECT_EQ(d.value<std::string>("SELECT group_concat(share_id) FROM "
                                 "(SELECT share_id FROM share_revokes ORDER BY share_id)"),
            "older,share-7");
}

TEST(DeleteNote, PassagesStillGoWhenAnAudioFileCannotBeRemoved) {
  Deletion d;
  // A non-empty folder named like a recording cannot be removed as a file.
  std::filesystem::create_directories(d.services.audio_dir / "7-stuck.opus" / "inner");
  // The false means the to-dos are not kept.
  auto deleted = delete_note_everywhere(d.services, 7, false);
  ASSERT_FALSE(deleted);
  EXPECT_EQ(d.knowledge.deleted_notes, std::vector<std::int64_t>{7});
  // One file that can't be removed must not stop the others, whichever order the folder is listed
  // in.
  EXPECT_FALSE(std::filesystem::exists(d.services.audio_dir / "7.opus"));
  EXPECT_FALSE(std::filesystem::exists(d.services.audio_dir / "7-mic.pcm"));
  EXPECT_EQ(d.value<std::int64_t>("SELECT COUNT(*) FROM notes WHERE id = 7"), 0);
  // Not kept: the open to-do is marked deleted with one event naming the note.
  EXPECT_EQ(d.value<std::string>("SELECT group_concat(status) FROM todos ORDER BY id"),
            "deleted,done");
  EXPECT_EQ(d.value<std::string>("SELECT actor || ' ' || kind || ' ' || detail FROM todo_events"),
            R"(me deleted {"note_id":7})");
}

TEST(DeleteNote, KnowledgeFailureIsReportedAfterRowsAndAudioWent) {
  Deletion d;
  d.knowledge.delete_error = "knowledge is locked";
  auto deleted = delete_note_everywhere(d.services, 7, true);
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error(), "knowledge is locked");
  EXPECT_EQ(d.value<std::int64_t>("SELECT COUNT(*) FROM notes WHERE id = 7"), 0);
  EXPECT_FALSE(std::filesystem::exists(d.services.audio_dir / "7.opus"));
}

TEST(DeleteNote, RowsThatCannotBeDeletedLeaveAudioAndPassagesAlone) {
  Deletion d;
  // The row deletion needs this table, so without it the first step fails and the later ones must
  // not start.
  exec(d.store.lock().db(), "DROP TABLE note_projects");
  auto deleted = delete_note_everywhere(d.services, 7, true);
  ASSERT_FALSE(deleted);
  EXPECT_NE(deleted.error().find("note_projects"), std::string::npos) << deleted.error();
  EXPECT_TRUE(std::filesystem::exists(d.services.audio_dir / "7.opus"));
  EXPECT_TRUE(d.knowledge.deleted_notes.empty());
  // A failed deletion must not cost the note its segments either.
  EXPECT_EQ(d.value<std::int64_t>("SELECT COUNT(*) FROM segments WHERE note_id = 7"), 1);
}

TEST(DeleteNote, MissingNoteOrAudioFolderIsNoError) {
  Deletion d;
  d.services.audio_dir = d.dir.path() / "absent";
  // No note has the id 99, and the audio folder was never created; neither counts as a failure.
  EXPECT_TRUE(delete_note_everywhere(d.services, 99, true));
  EXPECT_TRUE(delete_note_everywhere(d.services, 8, true));
  EXPECT_EQ(d.value<std::int64_t>("SELECT COUNT(*) FROM notes"), 1);
}

// Revokes every id it is given and tells the test when the sweep reached it.
class SignallingRevoker final {
public:
  void revoke(const std::string &share_id) {
    std::lock_guard lock(mutex);
    revoked.push_back(share_id);
    // Equality holds for one call only, so the promise is set once; setting it again would throw.
    if (revoked.size() == expected) done.set_value();
  }
  std::mutex mutex;
  std::vector<std::string> revoked;
  std::size_t expected = 2;
  std::promise<void> done;
};

TEST(DeleteNote, StartsTheShareRevokeSweep) {
  Deletion d;
  auto revoker = std::make_shared<SignallingRevoker>();
  // The cloud's sweep as the application starts it: on the runtime pool, through the queue.
  NotesStore &notes = d.services.notes;
  // The task shares ownership of the revoker but holds the store by reference, so the store must
  // outlive the task. This is why the test waits for the queue to empty before it returns.
  d.services.sweep_shares = [&notes, revoker] {
    runtime_pool().spawn([&notes, revoker] {
      for (const auto &id : queued_share_revokes(notes)) {
        // Revoked first and unqueued after, so an id stays in the queue until its revoke call has
        // returned.
        revoker->revoke(id);
        unqueue_share_revoke(notes, id);
      }
    });
  };
  auto finished = revoker->done.get_future();
  ASSERT_TRUE(delete_note_everywhere(d.services, 7, true));
  // Two revokes complete the promise: "older" from the prepared rows and "share-7" from this
  // deletion.
  ASSERT_EQ(finished.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // The sweep takes the store's lock once more to unqueue the last id; once the queue reads
  // empty under the lock it no longer touches the store.
  while (d.value<std::int64_t>("SELECT COUNT(*) FROM share_revokes") != 0)
    std::this_thread::yield();
  std::lock_guard lock(revoker->mutex);
  std::sort(revoker->revoked.begin(), revoker->revoked.end());
  EXPECT_EQ(revoker->revoked, (std::vector<std::string>{"older", "share-7"}));
}

TEST(AudioFiles, NamesOfOneNote) {
  struct Case {
    const char *name;
    bool matches;
  };
  // The number must be the whole start of the name, followed by ".opus" or by a dash and a part
  // such as "2.opus" or "mic.pcm". The ending counts as well, so "7-2.wav" and "7.opus.bak" don't
  // belong.
  const Case cases[] = {{"7.opus", true},   {"7-2.opus", true},   {"7-mic.pcm", true},
                        {"7.pcm", false},   {"70.opus", false},   {"7-2.wav", false},
                        {"x7.opus", false}, {"7.opus.bak", false}};
  for (const auto &c : cases)
    EXPECT_EQ(is_note_audio_file(c.name, 7), c.matches) << c.name;
}

TEST(Wipe, EmptiesEveryTableButTheRevokeQueueAndKeepsTheVersion) {
  TempDir dir;
  auto opened = open_notes_db((dir / "notes.db").string());
  ASSERT_TRUE(opened);
  auto &db = *opened;
  exec(db, kTwoNotes);
  // Fills tables that kTwoNotes leaves empty; on an empty table the check for zero rows would
  // prove nothing.
  exec(
      db,
      "INSERT INTO projects (id, name, created_at) VALUES (1, 'P', 0);"
      "INSERT INTO note_projects VALUES (7, 1); INSERT INTO project_documents VALUES (1, 3);"
      "INSERT INTO todo_events (todo_id, at, actor, kind) VALUES (1, 0, 'me', 'done');"
      "INSERT INTO todo_suggestions (todo_id, kind, reason, created_at) VALUES (1, 'done', 'r', 0);"
      "INSERT INTO bookmarks (note_id, at_ms) VALUES (7, 1);"
      "INSERT INTO segments (note_id, stream, start_ms, end_ms, raw_text) VALUES "
      "(8, 'mic', 2, 3, 'the budget plan');");
  ok(wipe_notes_db(db));
  // The names come from the database itself, so a table added to the schema is covered without a
  // change here. The ESCAPE makes the underscore literal, which in LIKE would otherwise match any
  // character.
  for (const auto &table : column<std::string>(
           db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
               "AND name != 'share_revokes' AND name NOT LIKE 'transcript\\_index%' ESCAPE '\\'")) {
    EXPECT_EQ(value<std::int64_t>(db, "SELECT COUNT(*) FROM " + table), 0) << table;
  }
  // The transcript index keeps its own bookkeeping rows, and not a trigram of the lines.
  EXPECT_EQ(value<std::int64_t>(db, "SELECT COUNT(*) FROM transcript_index_idx"), 0);
  // FTS5 keeps its totals and structure record under ids 1 and 10, and the indexed terms under
  // higher ids.
  EXPECT_EQ(value<std::int64_t>(db, "SELECT COUNT(*) FROM transcript_index_data WHERE id > 10"), 0);
  // The wipe queues the shares of both notes beside the older id, so they can still be revoked
  // once their notes are gone.
  EXPECT_EQ(column<std::string>(db, "SELECT share_id FROM share_revokes ORDER BY share_id"),
            (std::vector<std::string>{"older", "share-7", "share-8"}));
  EXPECT_EQ(ok(read_user_version(db)), kSchemaVersion);
}

} // namespace
} // namespace tessaly::store
