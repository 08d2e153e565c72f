// The summary query and the five statements of a whole note. The speaker count is read for the
// picked notes alone, stored or counted (speaker_counts.h): one statement for the whole list.
#include "src/store/notes/listing.h"

#include "src/common/log.h"
#include "src/store/notes/answers.h"
#include "src/store/notes/json_text.h"
#include "src/store/notes/nullable.h"
#include "src/store/notes/speaker_counts.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace tessaly::store {

namespace {

// Turns note rows into records and records into the JSON text of the answers. One summary query,
// built by note_summary_select, feeds both paths: the list reads its rows through
// read_note_summary_row and prints them straight into a string, while a single note takes the same
// kind of row, adds segments, cleanup fields, outputs and people, and becomes a tree before it is
// printed. write_note_summary drives both printers, so the two forms share their keys and key
// order. Readers fetch columns by position, so a change to a SELECT list needs the same change in
// its reader.
constexpr Logger logger{"brevant_desktop::notes"};

} // namespace

std::string rows_first_select(std::string_view columns, std::string_view rows,
                              std::string_view order) {
  // `columns` is itself a format string: the inner call puts the speaker count where its {}
  // stands, and any other brace in it would be read as a format field too. `rows` goes in as a
  // plain argument, so braces there are left alone.
  std::string sql = fmt::format("SELECT {} FROM ({}) AS n",
                                fmt::format(fmt::runtime(columns), kSpeakerCountOfNote), rows);
  if (!order.empty()) sql += fmt::format(" ORDER BY {}", order);
  return sql;
}

std::string note_summary_select(std::string_view clauses, std::string_view order) {
  // The outer list fixes the positions read_note_summary_row relies on: n.id is 0, the speaker
  // count that replaces {} is 8 and n.planned_at is 9. The LEFT JOIN keeps a note that has no
  // outputs row yet; its summary and action items come back NULL and are read as empty lists.
  return rows_first_select(
      "n.id, n.title, n.type, n.started_at, n.duration_s, n.status, n.summary, n.action_items, "
      "{}, n.planned_at",
      fmt::format("SELECT n.id, n.title, n.type, n.started_at, n.duration_s, n.status, "
                  "o.summary, o.action_items, n.planned_at "
                  "FROM notes n LEFT JOIN note_outputs o ON o.note_id = n.id {}",
                  clauses),
      order);
}

namespace {

Result<std::vector<NoteSegment>> load_segments(db::Connection &db, std::int64_t id) {
  // The cleaned text wins over the raw one line by line, so a partly cleaned note shows a mix of
  // both. Both joins are outer joins, because a line with no speaker, or a speaker with neither a
  // name nor a suggestion, must still appear. The id breaks ties between lines that start at the
  // same millisecond, which keeps their order stable.
  TRY(statement, db.prepare("SELECT s.id, s.stream, s.start_ms, s.end_ms, COALESCE(s.clean_text, "
                            "s.raw_text), s.speaker, sp.name, sg.name "
                            "FROM segments s LEFT JOIN speakers sp ON sp.note_id = s.note_id AND "
                            "sp.idx = s.speaker "
                            "LEFT JOIN speaker_suggestions sg ON sg.note_id = s.note_id AND "
                            "sg.idx = s.speaker "
                            "WHERE s.note_id = ?1 ORDER BY s.start_ms, s.id"));
  TRY_VOID(statement.bind(1, id));
  std::vector<NoteSegment> segments;
  for (;;) {
    TRY(row, statement.step());
    // The end of the rows is the only successful way out of this loop. A failed step or column
    // read returns the error and drops the segments collected so far, so a caller does not get
    // half a transcript.
    if (!row) return segments;
    NoteSegment segment;
    TRY(segment_id, statement.get<std::int64_t>(0));
    TRY(stream, statement.get<std::string>(1));
    TRY(start_ms, statement.get<std::int64_t>(2));
    TRY(end_ms, statement.get<std::int64_t>(3));
    TRY(text, statement.get<std::string>(4));
    TRY(speaker, statement.get<std::optional<std::int64_t>>(5));
    TRY(name, statement.get<std::optional<std::string>>(6));
    TRY(suggestion, statement.get<std::optional<std::string>>(7));
    segments.push_back(NoteSegment{segment_id, std::move(stream), start_ms, end_ms, std::move(text),
                                   speaker, std::move(name), std::move(suggestion)});
  }
}

Result<std::vector<Participant>> load_participants(db::Connection &db, std::int64_t id) {
  // Sorted by rowid rather than by name, so people keep the order of their rows in the table.
  TRY(statement, db.prepare("SELECT name, origin, spoke, me FROM participants "
                            "WHERE note_id = ?1 ORDER BY rowid"));
  TRY_VOID(statement.bind(1, id));
  std::vector<Participant> people;
  for (;;) {
    TRY(row, statement.step());
    if (!row) return people;
    TRY(name, statement.get<std::string>(0));
    TRY(origin, statement.get<std::string>(1));
    TRY(spoke, statement.get<bool>(2));
    TRY(me, statement.get<bool>(3));
    people.push_back(Participant{std::move(name), std::move(origin), spoke, me});
  }
}

} // namespace

std::vector<ActionItem> action_items_from_json(const std::optional<std::string> &text) {
  // NULL is what the LEFT JOIN of the summary query yields for a note without outputs, so it means
  // "nothing yet" here and not an error.
  if (!text) return {};
  return read_action_items_column(*text);
}

std::vector<std::string> string_list_from_json(const std::optional<std::string> &text) {
  if (!text) return {};
  return read_string_list(*text);
}

Result<NoteSummary> read_note_summary_row(const db::Statement &row) {
  NoteSummary summary;
  // The statement must already stand on a row, as it does after a step that returned one. The
  // positions are those of note_summary_select; another query can use this reader only if it
  // selects the same ten columns in the same order.
  TRY(id, row.get<std::int64_t>(0));
  TRY(title, row.get<std::string>(1));
  TRY(type, row.get<std::optional<std::string>>(2));
  TRY(started_at, row.get<std::int64_t>(3));
  TRY(duration_s, row.get<std::int64_t>(4));
  TRY(status, row.get<std::string>(5));
  TRY(summary_text, row.get<std::optional<std::string>>(6));
  TRY(items_text, row.get<std::optional<std::string>>(7));
  TRY(speakers, row.get<std::int64_t>(8));
  TRY(planned_at, row.get<std::optional<std::int64_t>>(9));
  return NoteSummary{id,
                     std::move(title),
                     std::move(type),
                     started_at,
                     duration_s,
                     std::move(status),
                     string_list_from_json(summary_text),
                     action_items_from_json(items_text),
                     speakers,
                     planned_at};
}

Result<std::vector<NoteSummary>> load_note_summaries(db::Connection &db) {
  TRY(statement,
      prepare_listing(db, note_summary_select("ORDER BY n.started_at DESC", "n.started_at DESC")));
  std::vector<NoteSummary> notes;
  for (;;) {
    TRY(row, statement.step());
    if (!row) return notes;
    TRY(summary, read_note_summary_row(statement));
    notes.push_back(std::move(summary));
  }
}

Result<NoteCleanup> load_note_cleanup(db::Connection &db, std::int64_t id) {
  TRY(statement, db.prepare("SELECT cleanup_mode, cleanup_blocked, engine, thoughts "
                            "FROM notes WHERE id = ?1"));
  TRY_VOID(statement.bind(1, id));
  TRY(row, statement.step());
  // Unlike load_note and load_note_outputs, which answer with an empty optional, a missing note is
  // an error here. load_note calls this only after its summary query has found the row.
  if (!row) return fail(std::string(db::kNoRowsMessage));
  NoteCleanup cleanup;
  TRY(mode, statement.get<std::optional<std::string>>(0));
  TRY(blocked, statement.get<std::optional<std::string>>(1));
  TRY(engine, statement.get<std::optional<std::string>>(2));
  TRY(thoughts, statement.get<std::optional<std::string>>(3));
  return NoteCleanup{std::move(mode), std::move(blocked), std::move(engine), std::move(thoughts)};
}

Result<std::optional<NoteOutput>> load_note_outputs(db::Connection &db, std::int64_t id) {
  // The title and type come from the note, not from its outputs. A note without a type reads as
  // "other" here, while the summary of the same note keeps the type absent and prints null.
  TRY(statement,
      db.prepare("SELECT n.title, COALESCE(n.type, 'other'), o.summary, o.decisions, "
                 "o.action_items, o.open_questions, o.highlights, o.overview, o.sections "
                 "FROM note_outputs o JOIN notes n ON n.id = o.note_id WHERE o.note_id = ?1"));
  TRY_VOID(statement.bind(1, id));
  TRY(row, statement.step());
  // No outputs row is a normal state, so it gives a successful result holding nothing.
  // full_note_value then writes "notes" as null, and the Markdown export has nothing to export.
  if (!row) return std::optional<NoteOutput>{};
  NoteOutput output;
  TRY(title, statement.get<std::string>(0));
  TRY(type, statement.get<std::string>(1));
  TRY(summary, statement.get<std::string>(2));
  TRY(decisions, statement.get<std::string>(3));
  TRY(items, statement.get<std::string>(4));
  TRY(questions, statement.get<std::string>(5));
  TRY(highlights, statement.get<std::string>(6));
  TRY(overview, statement.get<std::optional<std::string>>(7));
  TRY(sections, statement.get<std::string>(8));
  output.title = std::move(title);
  output.type = std::move(type);
  output.summary = read_string_list(summary);
  output.decisions = read_string_list(decisions);
  output.action_items = read_action_items_column(items);
  output.open_questions = read_string_list(questions);
  output.highlights = read_highlights(highlights);
  output.overview = std::move(overview);
  output.sections = read_sections(sections);
  return std::optional<NoteOutput>{std::move(output)};
}

Result<std::optional<FullNote>> load_note(db::Connection &db, std::int64_t id) {
  // The summary goes first because it decides whether the note exists: without a row the other
  // four statements are not run, and the answer is empty rather than an error.
  TRY(statement, prepare_listing(db, note_summary_select("WHERE n.id = ?1")));
  TRY_VOID(statement.bind(1, id));
  TRY(row, statement.step());
  if (!row) return std::optional<FullNote>{};
  TRY(summary, read_note_summary_row(statement));
  TRY(segments, load_segments(db, id));
  TRY(cleanup, load_note_cleanup(db, id));
  TRY(outputs, load_note_outputs(db, id));
  TRY(people, load_participants(db, id));
  // The fields are filled by position and must follow the declaration order of FullNote. The mode,
  // the block reason and the engine have the same type, so two of them swapped would still compile
  // and land in the wrong place.
  return std::optional<FullNote>{
      FullNote{std::move(summary), std::move(cleanup.cleanup_mode),
               std::move(cleanup.cleanup_blocked), std::move(cleanup.engine), std::move(segments),
               std::move(outputs), std::move(cleanup.thoughts), std::move(people)}};
}

namespace {

// A note's summary, field by field in the order the pages read it, to either writer below: the
// tree a whole note grows from, or the text of the list of every note.
template <class Writer> void write_note_summary(Writer &out, const NoteSummary &note) {
  // The type of each field picks the writer's overload. Both outputs keep the order of these
  // calls, so moving a line moves the key in the list and in the single note alike. A field of a
  // new type needs an overload in TextWriter.
  out.field("id", note.id);
  out.field("title", note.title);
  out.field("type", note.type);
  out.field("started_at", note.started_at);
  out.field("duration_s", note.duration_s);
  out.field("status", note.status);
  out.field("summary", note.summary);
  out.field("action_items", note.action_items);
  out.field("speakers", note.speakers);
  out.field("planned_at", note.planned_at);
}

// Refers to the caller's object and adds keys to it, so that object must outlive the writer. The
// overloads for optionals and lists are closer matches than the general template and turn those
// types into null or arrays first.
struct TreeWriter {
  OrderedJson &value;
  template <class T> void field(const char *key, const T &item) { value[key] = item; }
  template <class T> void field(const char *key, const std::optional<T> &item) {
    value[key] = nullable(item);
  }
  void field(const char *key, const std::vector<std::string> &items) {
    value[key] = strings_value(items);
  }
  void field(const char *key, const std::vector<ActionItem> &items) {
    value[key] = action_items_value(items);
  }
};

// Straight into the text: the list of every note is the largest answer the front end asks for,
// and a tree of it only to print it costs as much as reading the rows. The bytes are the tree's.
struct TextWriter {
  // The caller's buffer, which must already end in the '{' of the current object: key() looks at
  // its last character, and the caller adds the closing '}'.
  std::string &out;
  void key(const char *name) {
    // A trailing '{' means that no field has been written yet, so no comma is needed. With id 7
    // the text grows from { to {"id":7 and then to {"id":7,"title": for the next key. A brace
    // inside a title cannot mislead the test, since a written string ends in its closing quote.
    // Names are not escaped and must be plain literals.
    out += out.back() == '{' ? "\"" : ",\"";
    out += name;
    out += "\":";
  }
  void field(const char *name, std::int64_t value) {
    key(name);
    append_json_integer(out, value);
  }
  void field(const char *name, const std::string &text) {
    key(name);
    append_json_string(out, text);
  }
  void field(const char *name, const std::optional<std::string> &text) {
    key(name);
    append_json_string_or_null(out, text);
  }
  void field(const char *name, const std::optional<std::int64_t> &value) {
    key(name);
    if (value)
      append_json_integer(out, *value);
    else
      out += "null";
  }
  void field(const char *name, const std::vector<std::string> &items) {
    key(name);
    append_strings_json(out, items);
  }
  void field(const char *name, const std::vector<ActionItem> &items) {
    key(name);
    append_action_items_json(out, items);
  }
};

} // namespace

OrderedJson note_summary_value(const NoteSummary &summary) {
  OrderedJson value = OrderedJson::object();
  TreeWriter writer{value};
  write_note_summary(writer, summary);
  return value;
}

OrderedJson full_note_value(const FullNote &note) {
  // Starts from the summary, so its keys come first, and the keys added below follow in the order
  // of their assignment. The engine is left out on purpose of the answer's form: it stays in the
  // record for callers inside the program.
  OrderedJson value = note_summary_value(note.summary);
  value["cleanup_mode"] = nullable(note.cleanup_mode);
  value["cleanup_blocked"] = nullable(note.cleanup_blocked);
  OrderedJson segments = OrderedJson::array();
  for (const auto &segment : note.segments) {
    OrderedJson line = OrderedJson::object();
    line["id"] = segment.id;
    line["stream"] = segment.stream;
    line["start_ms"] = segment.start_ms;
    line["end_ms"] = segment.end_ms;
    line["text"] = segment.text;
    line["speaker"] = nullable(segment.speaker);
    line["name"] = nullable(segment.name);
    line["suggestion"] = nullable(segment.suggestion);
    segments.push_back(std::move(line));
  }
  value["segments"] = std::move(segments);
  // The null is wrapped in OrderedJson so that both branches have one type and the key is present
  // even without outputs.
  value["notes"] = note.notes ? write_note_output(*note.notes) : OrderedJson(nullptr);
  value["thoughts"] = nullable(note.thoughts);
  OrderedJson people = OrderedJson::array();
  for (const auto &person : note.participants) {
    OrderedJson entry = OrderedJson::object();
    entry["name"] = person.name;
    entry["origin"] = person.origin;
    entry["spoke"] = person.spoke;
    entry["me"] = person.me;
    people.push_back(std::move(entry));
  }
  value["participants"] = std::move(people);
  return value;
}

// The notes whose lines changed since the last list get their counts stored first; a failure
// leaves them counted from their lines, the same numbers at a higher cost.
Result<std::string> list_notes(db::Connection &db) {
  if (auto stored = store_missing_speaker_counts(db); !stored)
    logger.warn("notes: could not store speaker counts: {}", stored.error().message);
  TRY(notes, load_note_summaries(db));
  std::string out = "[";
  for (const auto &note : notes) {
    // Comparing addresses works because the loop holds references into the vector. The first note
    // gets no comma, and an empty list skips the loop altogether and gives [].
    if (&note != &notes.front()) out += ',';
    // The brace has to be in the text before the writer's first field, or that field would start
    // with a comma.
    out += '{';
    TextWriter writer{out};
    write_note_summary(writer, note);
    out += '}';
  }
  out += ']';
  return out;
}

// The page of a finished note shows the moments marked while recording, so they follow the
// note's people, in the order of the recording.
Result<std::string> get_note(db::Connection &db, std::int64_t id) {
  TRY(note, load_note(db, id));
  // The text null is a successful answer, and the bookmarks are not looked up for a note that is
  // not there.
  if (!note) return std::string("null");
  TRY(marks, load_bookmarks(db, id));
  OrderedJson value = full_note_value(*note);
  OrderedJson bookmarks = OrderedJson::array();
  for (const auto &mark : marks) {
    OrderedJson entry = OrderedJson::object();
    entry["at_ms"] = mark.at_ms;
    entry["label"] = nullable(mark.label);
    bookmarks.push_back(std::move(entry));
  }
  // Added here and not in full_note_value, so other users of that function get the note without
  // its bookmarks.
  value["bookmarks"] = std::move(bookmarks);
  return compact_json(value);
}

} // namespace tessaly::store
