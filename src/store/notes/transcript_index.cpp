// The trigram index of the transcript lines, its mark and the triggers that keep it in step.
#include "src/store/notes/transcript_index.h"

#include "src/common/log.h"
#include "src/common/unicode_text.h"

#include <fmt/format.h>

#include <limits>

namespace tessaly::store {
namespace {

constexpr Logger logger{"brevant_desktop::notes_store"};

// The mark once every line is indexed: the triggers then keep every line.
constexpr std::int64_t kComplete = std::numeric_limits<std::int64_t>::max();

// Contentless (the text stays in `segments` alone) and without column sizes (nothing is
// ranked), so the file grows by the trigram lists only. Case folded, accents kept: the
// tokenizer's folding covers LIKE's A-to-Z folding, and the searches' own LIKE drops the rest.
constexpr std::string_view kCreate = R"sql(
CREATE VIRTUAL TABLE IF NOT EXISTS transcript_index
  USING fts5(text, content='', columnsize=0, tokenize='trigram case_sensitive 0');
CREATE TABLE IF NOT EXISTS transcript_index_mark (upto INTEGER NOT NULL);
)sql";

// A contentless index forgets a line only when given the text it was indexed with, so each
// trigger hands over the old text; lines above the mark were never indexed and are left to the
// steps. Only a change of a line's id or text touches the index.
constexpr std::string_view kTriggers = R"sql(
CREATE TRIGGER IF NOT EXISTS transcript_index_insert AFTER INSERT ON segments
WHEN new.id <= (SELECT upto FROM transcript_index_mark)
BEGIN
  INSERT INTO transcript_index (rowid, text) VALUES (new.id, COALESCE(new.clean_text, new.raw_text));
END;
CREATE TRIGGER IF NOT EXISTS transcript_index_delete AFTER DELETE ON segments
WHEN old.id <= (SELECT upto FROM transcript_index_mark)
BEGIN
  INSERT INTO transcript_index (transcript_index, rowid, text)
    VALUES ('delete', old.id, COALESCE(old.clean_text, old.raw_text));
END;
CREATE TRIGGER IF NOT EXISTS transcript_index_update
AFTER UPDATE OF id, raw_text, clean_text ON segments
BEGIN
  INSERT INTO transcript_index (transcript_index, rowid, text)
    SELECT 'delete', old.id, COALESCE(old.clean_text, old.raw_text)
    WHERE old.id <= (SELECT upto FROM transcript_index_mark);
  INSERT INTO transcript_index (rowid, text)
    SELECT new.id, COALESCE(new.clean_text, new.raw_text)
    WHERE new.id <= (SELECT upto FROM transcript_index_mark);
END;
)sql";

Result<bool> in_schema(db::Connection &db, std::string_view name) {
  return db.query_value<bool>("SELECT COUNT(*) > 0 FROM sqlite_master WHERE name = ?1", name);
}

} // namespace

Status ensure_transcript_index(db::Connection &db) {
  bool present = true;
  for (std::string_view name : {"transcript_index_mark", "transcript_index_insert",
                                "transcript_index_delete", "transcript_index_update"}) {
    TRY(found, in_schema(db, name));
    present = present && found;
  }
  if (present) {
    TRY(rows, db.query_value<std::int64_t>("SELECT COUNT(*) FROM transcript_index_mark"));
    if (rows == 1) return {};
  }
  TRY(tx, db::Transaction::begin(db));
  TRY_VOID(db.exec(kCreate));
  TRY(rows, db.query_value<std::int64_t>("SELECT COUNT(*) FROM transcript_index_mark"));
  if (rows != 1) {
    // A mark lost or doubled says nothing of what the index holds: it starts over.
    // Secure delete, as the file's own pages: a forgotten line leaves no trigram behind.
    TRY_VOID(db.exec("DELETE FROM transcript_index_mark; INSERT INTO transcript_index "
                     "(transcript_index) VALUES ('delete-all'); INSERT INTO transcript_index "
                     "(transcript_index, rank) VALUES ('secure-delete', 1);"));
    TRY_VOID(db.execute("INSERT INTO transcript_index_mark (upto) SELECT CASE WHEN EXISTS "
                        "(SELECT 1 FROM segments) THEN 0 ELSE ?1 END",
                        kComplete));
  }
  TRY_VOID(db.exec(kTriggers));
  return tx.commit();
}

Result<bool> index_transcript_lines(db::Connection &db, std::size_t count) {
  TRY(tx, db::Transaction::begin(db));
  TRY(upto, db.query_value<std::int64_t>("SELECT upto FROM transcript_index_mark"));
  if (upto == kComplete) return true;
  TRY(last, db.query_optional<std::int64_t>(
                "SELECT id FROM segments WHERE id > ?1 ORDER BY id LIMIT 1 OFFSET ?2", upto,
                static_cast<std::int64_t>(count == 0 ? 0 : count - 1)));
  const std::int64_t next = last ? *last : kComplete;
  TRY_VOID(db.execute("INSERT INTO transcript_index (rowid, text) SELECT id, "
                      "COALESCE(clean_text, raw_text) FROM segments WHERE id > ?1 AND id <= ?2",
                      upto, next));
  TRY_VOID(db.execute("UPDATE transcript_index_mark SET upto = ?1", next));
  TRY_VOID(tx.commit());
  return next == kComplete;
}

Status clear_transcript_index(db::Connection &db) {
  TRY(present, in_schema(db, "transcript_index"));
  if (!present) return {};
  return db.exec("INSERT INTO transcript_index (transcript_index) VALUES ('delete-all');");
}

bool transcript_index_ready(db::Connection &db) {
  auto upto = db.query_optional<std::int64_t>("SELECT upto FROM transcript_index_mark");
  return upto && *upto && **upto == kComplete;
}

bool indexable_query(std::string_view text) {
  return text::char_count(text) >= 3;
}

bool index_narrows(db::Connection &db, std::string_view phrase) {
  auto lines = db.query_value<std::int64_t>(
      "SELECT COUNT(*) FROM (SELECT 1 FROM transcript_index WHERE transcript_index MATCH ?1 "
      "LIMIT ?2)",
      phrase, kNarrowLines);
  return lines && *lines < kNarrowLines;
}

std::string transcript_phrase(std::string_view text) {
  std::string phrase = "\"";
  for (char c : text) {
    if (c == '"') phrase += '"';
    phrase += c;
  }
  phrase += '"';
  return phrase;
}

std::string notes_with_matching_line(std::string_view like, std::string_view phrase) {
  return fmt::format("SELECT s.note_id FROM transcript_index CROSS JOIN segments s ON s.id = "
                     "transcript_index.rowid WHERE transcript_index MATCH {} AND "
                     "COALESCE(s.clean_text, s.raw_text) LIKE {} ESCAPE '\\'",
                     phrase, like);
}

TranscriptIndexBuild::TranscriptIndexBuild(std::shared_ptr<db::LockedDatabase> store)
    : thread_([store = std::move(store)](std::stop_token stop) {
        while (!stop.stop_requested()) {
          auto locked = store->lock();
          auto done = index_transcript_lines(locked.db());
          if (!done) {
            logger.warn("notes: could not index transcript lines, searches keep scanning them: {}",
                        done.error().message);
            return;
          }
          if (*done) {
            logger.debug("notes: transcript index complete");
            return;
          }
        }
      }) {}

void TranscriptIndexBuild::wait() {
  if (thread_.joinable()) thread_.join();
}

} // namespace tessaly::store
