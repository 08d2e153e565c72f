// "list_notes" and "get_note" over a small fixture database, compared with golden JSON.
#include "src/store/notes/listing.h"

#include "tests/store/notes/store_fixture.h"

#include <gtest/gtest.h>

namespace tessaly::store {
namespace {

using namespace testing;

// Note 1: a finished meeting with outputs, lines of every kind and people. Note 2: no type, no
// lines, broken action items. Note 3: a planned meeting without outputs.
db::Connection fixture() {
  // Each test builds its own database here, so the DELETE and the blob UPDATE in the last test
  // cannot reach the golden texts of the others.
  auto db = fresh_db();
  exec(db, R"sql(
INSERT INTO notes (id, title, type, started_at, duration_s, status, cleanup_mode, engine, thoughts)
  VALUES (1, 'Roadmap', 'planning', 3000, 125, 'ready', 'cloud', 'parakeet', 'Ask about Q3');
INSERT INTO notes (id, title, started_at, status) VALUES (2, 'Untitled', 2000, 'ready');
INSERT INTO notes (id, title, started_at, status, planned_at) VALUES (3, 'Sync', 4000, 'prepared', 9000);
INSERT INTO segments (id, note_id, stream, start_ms, end_ms, raw_text, clean_text, speaker) VALUES
  (10, 1, 'mic', 0, 900, 'so um hello', 'So, hello.', NULL),
  (11, 1, 'system', 1000, 1900, 'hi all', NULL, 1),
  (12, 1, 'system', 2000, 2900, 'agreed', NULL, 2),
  (13, 1, 'system', 2000, 2500, 'hm', NULL, NULL),
  (14, 1, 'mic', 3000, 3100, 'ok', NULL, 7);
INSERT INTO speakers VALUES (1, 1, 'Dana');
INSERT INTO bookmarks (note_id, at_ms, label) VALUES (1, 2500, NULL), (1, 800, 'Budget');
INSERT INTO speaker_suggestions VALUES (1, 2, 'Lee');
INSERT INTO note_outputs (note_id, summary, decisions, action_items, open_questions, highlights,
  model, generated_at, overview, sections) VALUES
  (1, '["Roadmap agreed"]', '["Ship in May"]',
   '[{"text":"Send deck","owner":"Dana","due":"Friday","at_ms":1200},{"text":"Book room","owner":"me"}]',
   '[]', '[{"at_ms":2000,"text":"agreed"}]', 'm1', 5, NULL,
   '[{"heading":"Plan","bullets":[{"text":"May","sub":[]}]}]'),
  (2, '["Short"]', '["x"]', 'not json', '["Why?"]', '[]', 'm1', 5, 'Brief', '[]');
INSERT INTO participants (note_id, name, origin, spoke, me) VALUES
  (1, 'Zed', 'platform', 1, 0), (1, 'Amy', 'picked', 0, 0), (1, 'Me', 'platform', 1, 1);
)sql");
  return db;
}

// Asking for a note that does not exist is a success whose answer is the JSON text null, not an
// error, and an empty list is still an array.
TEST(NoteListing, EmptyDatabaseListsNothing) {
  auto db = fresh_db();
  EXPECT_EQ(ok(list_notes(db)), "[]");
  EXPECT_EQ(ok(get_note(db, 1)), "null");
}

// Note 2 shows that a broken list is read leniently and on its own: its action items are no JSON
// and become [], while the summary in the same row survives. Note 3 has no outputs row at all and
// still gets empty arrays rather than null.
TEST(NoteListing, ListIsNewestFirstWithSpeakerCountsAndLenientLists) {
  auto db = fixture();
  // The comparison is on exact text, so the order of keys counts as much as the values. Note 1 has
  // 4 speakers although only the numbers 1, 2 and 7 occur in its lines, so the count is more than
  // the distinct speaker numbers.
  EXPECT_EQ(
      ok(list_notes(db)),
      R"([{"id":3,"title":"Sync","type":null,"started_at":4000,"duration_s":0,"status":"prepared",)"
      R"("summary":[],"action_items":[],"speakers":0,"planned_at":9000},)"
      R"({"id":1,"title":"Roadmap","type":"planning","started_at":3000,"duration_s":125,)"
      R"("status":"ready","summary":["Roadmap agreed"],"action_items":[{"text":"Send deck",)"
      R"("owner":"Dana","due":"Friday","at_ms":1200},{"text":"Book room","owner":"me"}],)"
      R"("speakers":4,"planned_at":null},)"
      R"({"id":2,"title":"Untitled","type":null,"started_at":2000,"duration_s":0,)"
      R"("status":"ready","summary":["Short"],"action_items":[],"speakers":0,"planned_at":null}])");
}

// A line shows its cleaned text when it has one ("So, hello.") and its raw text otherwise ("hi
// all"). Speaker 1 has a name, speaker 2 only a suggestion, and speaker 7 neither, so both keys
// are null there. Lines with equal start come by id, bookmarks by time, and participants in the
// order they were stored; the 0 and 1 of spoke and me turn into false and true. The overview of
// this note is NULL and its key is left out of the outputs.
TEST(NoteListing, WholeNoteWithLinesNamesOutputsAndPeople) {
  auto db = fixture();
  EXPECT_EQ(
      ok(get_note(db, 1)),
      R"({"id":1,"title":"Roadmap","type":"planning","started_at":3000,"duration_s":125,)"
      R"("status":"ready","summary":["Roadmap agreed"],"action_items":[{"text":"Send deck",)"
      R"("owner":"Dana","due":"Friday","at_ms":1200},{"text":"Book room","owner":"me"}],)"
      R"("speakers":4,"planned_at":null,"cleanup_mode":"cloud","cleanup_blocked":null,)"
      R"("segments":[)"
      R"({"id":10,"stream":"mic","start_ms":0,"end_ms":900,"text":"So, hello.","speaker":null,)"
      R"("name":null,"suggestion":null},)"
      R"({"id":11,"stream":"system","start_ms":1000,"end_ms":1900,"text":"hi all","speaker":1,)"
      R"("name":"Dana","suggestion":null},)"
      R"({"id":12,"stream":"system","start_ms":2000,"end_ms":2900,"text":"agreed","speaker":2,)"
      R"("name":null,"suggestion":"Lee"},)"
      R"({"id":13,"stream":"system","start_ms":2000,"end_ms":2500,"text":"hm","speaker":null,)"
      R"("name":null,"suggestion":null},)"
      R"({"id":14,"stream":"mic","start_ms":3000,"end_ms":3100,"text":"ok","speaker":7,)"
      R"("name":null,"suggestion":null}],)"
      R"("notes":{"title":"Roadmap","type":"planning","summary":["Roadmap agreed"],)"
      R"("decisions":["Ship in May"],"action_items":[{"text":"Send deck","owner":"Dana",)"
      R"("due":"Friday","at_ms":1200},{"text":"Book room","owner":"me"}],"open_questions":[],)"
      R"("highlights":[{"at_ms":2000,"text":"agreed"}],)"
      R"("sections":[{"heading":"Plan","bullets":[{"text":"May","sub":[]}]}]},)"
      R"("thoughts":"Ask about Q3","participants":[{"name":"Zed","origin":"platform",)"
      R"("spoke":true,"me":false},{"name":"Amy","origin":"picked","spoke":false,"me":false},)"
      R"({"name":"Me","origin":"platform","spoke":true,"me":true}],)"
      R"("bookmarks":[{"at_ms":800,"label":"Budget"},{"at_ms":2500,"label":null}]})");
}

// The missing type stays null at the top level, and only the nested outputs replace it with
// "other".
TEST(NoteListing, NoteWithoutTypeReadsAsOtherInsideItsOutputs) {
  auto db = fixture();
  // This is the mirror image of note 1: the overview is present, and the empty section list leaves
  // out the sections key, whereas empty action items and highlights keep theirs as [].
  EXPECT_EQ(
      ok(get_note(db, 2)),
      R"({"id":2,"title":"Untitled","type":null,"started_at":2000,"duration_s":0,)"
      R"("status":"ready","summary":["Short"],"action_items":[],"speakers":0,"planned_at":null,)"
      R"("cleanup_mode":null,"cleanup_blocked":null,"segments":[],)"
      R"("notes":{"title":"Untitled","type":"other","summary":["Short"],"decisions":["x"],)"
      R"("action_items":[],"open_questions":["Why?"],"highlights":[],"overview":"Brief"},)"
      R"("thoughts":null,"participants":[],"bookmarks":[]})");
  // The engine does not appear in either golden answer, so it has to be checked through the loaded
  // row instead of the JSON.
  auto note = ok(load_note(db, 1));
  ASSERT_TRUE(note);
  EXPECT_EQ(note->engine, "parakeet");
}

TEST(NoteListing, DeletedNoteAndWrongStorageClass) {
  auto db = fixture();
  exec(db, "DELETE FROM notes WHERE id = 3");
  EXPECT_EQ(ok(get_note(db, 3)), "null");
  // A title stored as a blob is a database-layer error for the whole list.
  exec(db, "UPDATE notes SET title = X'41' WHERE id = 2");
  // SQLite does not turn a blob into text on storing it, so the reader meets the wrong type. Note
  // 1 is still readable, yet no partial list comes back.
  auto listed = list_notes(db);
  // The test has to stop here if the list succeeds, because the next line reads the error of a
  // failed result.
  ASSERT_FALSE(listed);
  // The index counts from zero, so title is the second column of the list query; moving it there
  // changes this message.
  EXPECT_EQ(listed.error().message, "Invalid column type Blob at index: 1, name: title");
}

} // namespace
} // namespace tessaly::store
