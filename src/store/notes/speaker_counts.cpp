// Dropping a count on every change of a note's lines costs one key lookup per line written;
// keeping it up to date in the trigger would count the note's lines again for each line of a
// recording or of a whole transcript replaced.
#include "src/store/notes/speaker_counts.h"

#include <fmt/format.h>

#include <string>

namespace tessaly::store {

namespace {

// The number of distinct voices of the note `n`: each microphone line gives 0, every other
// line its speaker index or -1 without one.
constexpr std::string_view kCountedSpeakers =
    "(SELECT COUNT(DISTINCT CASE WHEN s.stream = 'mic' THEN 0 ELSE COALESCE(s.speaker, -1) END)\n"
    "     FROM segments s WHERE s.note_id = n.id)";

constexpr std::string_view kStoredSpeakers =
    "(SELECT c.speakers FROM note_speaker_counts c WHERE c.note_id = n.id)";

constexpr std::string_view kCountsTable = "note_speaker_counts";

constexpr std::string_view kTriggerNames[] = {"segments_drop_count_on_insert",
                                              "segments_drop_count_on_delete",
                                              "segments_drop_count_on_update", "notes_drop_count"};

constexpr std::string_view kCountsBatch = R"sql(
CREATE TABLE IF NOT EXISTS note_speaker_counts (
  note_id INTEGER PRIMARY KEY,
  speakers INTEGER NOT NULL
);
CREATE TRIGGER IF NOT EXISTS segments_drop_count_on_insert AFTER INSERT ON segments BEGIN
  DELETE FROM note_speaker_counts WHERE note_id = NEW.note_id;
END;
CREATE TRIGGER IF NOT EXISTS segments_drop_count_on_delete AFTER DELETE ON segments BEGIN
  DELETE FROM note_speaker_counts WHERE note_id = OLD.note_id;
END;
CREATE TRIGGER IF NOT EXISTS segments_drop_count_on_update
  AFTER UPDATE OF note_id, stream, speaker ON segments BEGIN
  DELETE FROM note_speaker_counts WHERE note_id IN (OLD.note_id, NEW.note_id);
END;
CREATE TRIGGER IF NOT EXISTS notes_drop_count AFTER DELETE ON notes BEGIN
  DELETE FROM note_speaker_counts WHERE note_id = OLD.id;
END;
CREATE INDEX IF NOT EXISTS notes_newest_first ON notes(started_at DESC, id DESC);
)sql";

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

} // namespace

const std::string kSpeakerCountOfNote =
    fmt::format("COALESCE({},\n         {})", kStoredSpeakers, kCountedSpeakers);

Status store_missing_speaker_counts(db::Connection &db) {
  return db.exec(fmt::format("INSERT INTO note_speaker_counts (note_id, speakers) "
                             "SELECT n.id, {} FROM notes n WHERE NOT EXISTS {}",
                             kCountedSpeakers,
                             "(SELECT 1 FROM note_speaker_counts c WHERE c.note_id = n.id)"));
}

Status keep_speaker_counts(db::Connection &db) {
  std::string names;
  for (const auto name : kTriggerNames)
    names += fmt::format("{}'{}'", names.empty() ? "" : ", ", name);
  TRY(tx, db::Transaction::begin(db));
  TRY(triggers,
      db.query_value<std::int64_t>(fmt::format(
          "SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name IN ({})", names)));
  TRY_VOID(db.exec(kCountsBatch));
  if (triggers != std::ssize(kTriggerNames))
    TRY_VOID(db.exec(fmt::format("DELETE FROM {};", kCountsTable)));
  TRY_VOID(store_missing_speaker_counts(db));
  return tx.commit();
}

Result<db::Statement> prepare_listing(db::Connection &db, std::string_view sql) {
  auto statement = db.prepare(sql);
  if (statement || statement.error().message.find(kCountsTable) == std::string::npos)
    return statement;
  return db.prepare(replace_all(std::string(sql), kSpeakerCountOfNote, kCountedSpeakers));
}

} // namespace tessaly::store
