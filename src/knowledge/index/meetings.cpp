// Vectors are used only when the model gave exactly one per passage; anything else stores the
// passages without them rather than failing the indexing, since the next model load fills every
// missing vector.
#include "src/knowledge/index/meetings.h"

#include "src/common/log.h"
#include "src/knowledge/base/text.h"
#include "src/store/notes/speakers.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace tessaly::knowledge {
namespace {

constexpr Logger logger{"knowledge"};

std::string join_lines(const std::vector<std::string> &lines) {
  return fmt::format("{}", fmt::join(lines, "\n"));
}

// Joins everything written about the meeting into one text, opening with title and day so that
// these can be found too. Decisions and action items get a prefix, such as "Decision: Ship
// Friday", because their headings are lost in the flat text. The passage has no start time, as it
// belongs to no moment of the recording.
std::optional<MeetingPassage> notes_passage(const store::FullNote &note) {
  if (!note.notes) return std::nullopt;
  const store::NoteOutput &written = *note.notes;
  std::vector<std::string> lines{note.summary.title, format_day_month(note.summary.started_at)};
  if (written.overview) lines.push_back(*written.overview);
  lines.insert(lines.end(), written.summary.begin(), written.summary.end());
  for (const auto &section : written.sections) {
    lines.push_back(section.heading);
    for (const auto &bullet : section.bullets)
      lines.push_back(bullet.text);
  }
  for (const auto &decision : written.decisions)
    lines.push_back(fmt::format("Decision: {}", decision));
  for (const auto &item : written.action_items)
    lines.push_back(fmt::format("To-do: {}", item.text));
  return MeetingPassage{.start_ms = std::nullopt, .text = join_lines(lines)};
}

// Windows are measured from their own first line, not from a fixed grid. With lines at 10 000, 159
// 999 and 160 000 ms, the first two share a window and the third opens a new one, since 10 000 +
// 150 000 = 160 000. A line belongs where it starts, however long it runs, and a pause leaves no
// empty window.
void transcript_passages(const store::FullNote &note, std::vector<MeetingPassage> &out) {
  std::optional<std::int64_t> window_start;
  std::vector<std::string> lines;
  // Does nothing before the first line, when no window is open. The start is left set, so the
  // caller must replace it before adding more lines.
  auto close_window = [&] {
    if (window_start) out.push_back(MeetingPassage{window_start, join_lines(lines)});
    lines.clear();
  };
  for (const auto &segment : note.segments) {
    // The marker of a resumed recording is no speech.
    if (segment.text == "[Resumed]") continue;
    if (!window_start || segment.start_ms >= *window_start + kTranscriptWindowMs) {
      close_window();
      window_start = segment.start_ms;
    }
    lines.push_back(fmt::format("{}: {}",
                                store::speaker_label(segment.stream, segment.speaker, segment.name),
                                segment.text));
  }
  // The last window has no later line to close it, so it is written here; a transcript without
  // speech adds nothing.
  close_window();
}

// All or nothing: `replace_document` picks vectors by passage position, so a list of another
// length would pair texts with the wrong vectors or be read past its end.
std::optional<Vectors> embed_passages(const std::vector<MeetingPassage> &passages,
                                      const Embed *embed) {
  if (embed == nullptr || !*embed) return std::nullopt;
  std::vector<std::string> texts;
  texts.reserve(passages.size());
  for (const auto &passage : passages)
    texts.push_back(passage.text);
  auto vectors = (*embed)(texts);
  if (!vectors || vectors->size() != passages.size()) return std::nullopt;
  return std::move(*vectors);
}

// Deleting and inserting share one transaction, and a failing step returns before the commit, so
// the base keeps the earlier document instead of a half-written one. `vectors`, when given, must
// hold one entry per passage. The document is dated by the meeting's start, not by the time of
// indexing.
Status replace_document(db::Connection &db, const store::FullNote &note,
                        const std::vector<MeetingPassage> &passages,
                        const std::optional<Vectors> &vectors) {
  const std::int64_t note_id = note.summary.id;
  TRY(tx, db::Transaction::begin(db));
  TRY_VOID(delete_note_passages(db, note_id)); // a savepoint inside this transaction
  TRY_VOID(db.execute("INSERT INTO documents (name, status, added_at, passages, note_id) VALUES "
                      "(?1, ?2, ?3, ?4, ?5)",
                      meeting_document_name(note), status_text(DocumentStatus::Ready),
                      note.summary.started_at, static_cast<std::int64_t>(passages.size()),
                      note_id));
  // Read before the passages go in, because further inserts on this connection can change the last
  // row id.
  const std::int64_t doc_id = db.last_insert_rowid();
  for (std::size_t i = 0; i < passages.size(); ++i) {
    std::optional<db::Blob> vector;
    if (vectors) vector = vector_blob((*vectors)[i]);
    TRY_VOID(insert_passage(db, {.doc_id = doc_id,
                                 .section = {},
                                 .page = {},
                                 .start_ms = passages[i].start_ms,
                                 .vector = std::move(vector),
                                 .text = passages[i].text}));
  }
  return tx.commit();
}

} // namespace

// Lists what stays out, so any status other than these two qualifies. A memo stays out whatever
// its status.
bool qualifies_for_index(const store::FullNote &note) {
  const std::string &status = note.summary.status;
  return status != "recording" && status != "prepared" && note.summary.type != "memo";
}

// Empty when there are no written notes and the transcript holds nothing but resume markers;
// `index_note` then removes the document.
std::vector<MeetingPassage> meeting_passages(const store::FullNote &note) {
  std::vector<MeetingPassage> passages;
  if (auto notes = notes_passage(note)) passages.push_back(std::move(*notes));
  transcript_passages(note, passages);
  return passages;
}

std::string meeting_document_name(const store::FullNote &note) {
  return fmt::format("{} · {}", note.summary.title, format_day_month(note.summary.started_at));
}

// Both paths begin by deleting the note's old passages, so calling this again for the same note
// does not pile up duplicates.
void index_note(Kb &kb, const store::FullNote &note, const Embed *embed) {
  const std::int64_t note_id = note.summary.id;
  std::vector<MeetingPassage> passages;
  if (qualifies_for_index(note)) passages = meeting_passages(note);
  if (passages.empty()) {
    auto locked = kb.lock();
    if (auto removed = delete_note_passages(locked.db(), note_id); !removed)
      logger.warn("knowledge: meeting {} not indexed: {}", note_id, removed.error().message);
    return;
  }
  // Done before the lock is taken, as embedding can be slow and needs nothing from the base.
  const auto vectors = embed_passages(passages, embed);
  auto locked = kb.lock();
  if (auto written = replace_document(locked.db(), note, passages, vectors); !written)
    logger.warn("knowledge: meeting {} not indexed: {}", note_id, written.error().message);
}

} // namespace tessaly::knowledge
