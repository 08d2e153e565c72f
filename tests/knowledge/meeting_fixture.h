// Meetings on real files for the indexing tests: a "notes.db" opened by the notes store's own
// code, notes made the way finishing leaves them (cloud cleanup, lines, written notes), and a
// "knowledge.db" beside it with readers of its meeting documents.
#pragma once

#include "src/knowledge/base/database.h"
#include "src/store/notes/listing.h"
#include "src/store/notes/notes.h"
#include "src/store/notes/notes_store.h"
#include "src/store/notes/save_outputs.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessaly::knowledge::testing {

// One transcript line to insert. The tests fill it by position, as in {"system", 4000, "Yes.", 2},
// so the order of the fields matters.
struct Line {
  std::string stream = "system";
  std::int64_t start_ms = 0;
  std::string text;
  std::optional<std::int64_t> speaker{};
};

// A passage as read back from the base. start_ms is empty for the passage made of written notes,
// and has_vector tells only that a vector is stored, not what it holds. The equality lets a test
// compare a whole list, its order included.
struct StoredPassage {
  std::optional<std::int64_t> start_ms;
  std::string text;
  bool has_vector = false;
  bool operator==(const StoredPassage &) const = default;
};

// Members are destroyed in reverse order, so the fixture lets go of both databases before the
// directory that holds their files.
struct MeetingFiles {
  tessaly::testing::TempDir dir;
  std::shared_ptr<store::NotesStore> notes;
  std::shared_ptr<Kb> kb;

  MeetingFiles() {
    auto memory = store::open_in_memory_notes_db();
    EXPECT_TRUE(memory) << memory.error().message;
    notes = std::make_shared<store::NotesStore>(std::move(*memory));
    auto opened = store::open_notes_file(*notes, (dir / "notes.db").string());
    EXPECT_TRUE(opened) << opened.error().message;
    auto knowledge = open_knowledge_db((dir / "knowledge.db").string());
    EXPECT_TRUE(knowledge) << knowledge.error().message;
    kb = std::make_shared<Kb>(std::move(*knowledge));
  }

  // Being void, this may use ASSERT, but a failure there ends only this helper and the calling
  // test goes on.
  void notes_sql(const std::string &sql) {
    auto done = notes->lock().db().exec(sql);
    ASSERT_TRUE(done) << sql << ": " << done.error().message;
  }

  // A finished cloud meeting: "ready", with its lines and, when given, its written notes.
  std::int64_t meeting(const std::string &title, std::int64_t started_at,
                       const std::vector<Line> &lines,
                       const std::optional<store::NoteOutput> &written = std::nullopt) {
    // One lock covers all the steps below and is released on return, before notes_sql or load
    // takes its own.
    auto locked = notes->lock();
    auto &db = locked.db();
    auto id = store::insert_note(db, title, started_at);
    EXPECT_TRUE(id) << id.error().message;
    EXPECT_TRUE(store::update_note_cleanup_mode(db, *id, "cloud"));
    for (const auto &line : lines) {
      // Each line lasts 500 ms: one that starts at 4000 ends at 4500.
      auto segment = store::insert_segment(db, *id, line.stream, line.start_ms, line.start_ms + 500,
                                           line.text, 1.0f);
      EXPECT_TRUE(segment) << segment.error().message;
      // The insert takes no speaker, so it is set afterwards on the new row; other lines keep what
      // the insert left.
      if (line.speaker) {
        EXPECT_TRUE(
            db.execute("UPDATE segments SET speaker = ?1 WHERE id = ?2", *line.speaker, *segment));
      }
    }
    if (written) {
      EXPECT_TRUE(store::save_note_output(db, *id, *written, "test", started_at));
      // The user's title stays, as it does for a titled note.
      EXPECT_TRUE(db.execute("UPDATE notes SET title = ?1 WHERE id = ?2", title, *id));
    }
    // Set last, so the note ends as "ready" whatever status the earlier steps left.
    EXPECT_TRUE(store::update_note_status(db, *id, "ready"));
    return *id;
  }

  // The result has two levels: an error when the read failed, and an empty value when there is no
  // such note. Either fails the test and gives an empty note.
  store::FullNote load(std::int64_t id) {
    auto locked = notes->lock();
    auto note = store::load_note(locked.db(), id);
    EXPECT_TRUE(note && *note) << (note ? "no such note" : note.error().message);
    return note && *note ? std::move(**note) : store::FullNote{};
  }

  // Both joins are inner, so a chunk without its text row or its document is not listed. The order
  // is that of the chunk ids.
  std::vector<StoredPassage> passages(std::int64_t note_id) {
    auto locked = kb->lock();
    auto rows = locked.db().collect<StoredPassage>(
        "SELECT c.start_ms, f.text, c.vector IS NOT NULL FROM chunks c JOIN chunks_fts f ON "
        "f.rowid = c.id JOIN documents d ON d.id = c.doc_id WHERE d.note_id = ?1 ORDER BY c.id",
        [](const db::Statement &row) -> Result<StoredPassage> {
          TRY(start, row.get<std::optional<std::int64_t>>(0));
          TRY(text, row.get<std::string>(1));
          TRY(vector, row.get<bool>(2));
          return StoredPassage{start, std::move(text), vector};
        },
        note_id);
    EXPECT_TRUE(rows) << rows.error().message;
    return rows ? *rows : std::vector<StoredPassage>{};
  }

  // "name|status|added_at|passages" of the note's documents.
  std::vector<std::string> documents(std::int64_t note_id) {
    auto locked = kb->lock();
    // The error is a fifth field. In SQL, joining a NULL makes the whole string NULL, hence the
    // coalesce: a document without an error reads "Launch review · 7
    // Mar|ready|1772877600000|3|null".
    auto rows = locked.db().query_column<std::string>(
        "SELECT name || '|' || status || '|' || added_at || '|' || passages || '|' || "
        "coalesce(error, 'null') FROM documents WHERE note_id = ?1 ORDER BY id",
        note_id);
    EXPECT_TRUE(rows) << rows.error().message;
    return rows ? *rows : std::vector<std::string>{};
  }
};

} // namespace tessaly::knowledge::testing
