// Speakers, participants and the rename across a note. A rename of several names runs in two
// passes through a placeholder ("\0{idx}\0") per name, so Ann->Bea with Bea->Ann swaps them.
#include "src/store/notes/speakers.h"

#include "src/common/log.h"
#include "src/common/unicode_text.h"

#include <algorithm>
#include <fmt/format.h>

namespace tessaly::store {
namespace {

// Keeps the names of a meeting's voices and people in the database, and carries a changed name
// into the texts that mention it. A rename enters through rename_speakers, which cleans the names,
// and rename_note_speakers then updates the speakers rows, folds voices that end with equal names,
// and rewrites the parsed outputs and the to-dos. The helpers it calls for reading, writing and
// to-dos open no transaction of their own and rely on the one it holds. The other functions store
// or list participants, spans, suggestions and line assignments, and share only the database with
// the rename.
constexpr Logger logger{"brevant_desktop::notes_store"};

// The code point ending just before byte `pos`.
char32_t previous_char(std::string_view text, std::size_t pos) {
  // Steps back over UTF-8 continuation bytes (10xxxxxx) to the lead byte, at most four bytes. For
  // "é" (C3 A9) with `pos` 2, A9 is passed and C3 ends the loop, so both bytes are decoded
  // together.
  std::size_t start = pos;
  while (start > 0 && pos - start < 4) {
    --start;
    if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) break;
  }
  const std::u32string decoded = text::decode(text.substr(start, pos - start));
  // U'\0' is neither letter nor digit, so an empty decode counts as a word boundary.
  return decoded.empty() ? U'\0' : decoded.back();
}

// The code point starting at byte `pos`, its length read from the lead byte. `pos` must be below
// text.size(), since that byte is read unchecked; a sequence cut off by the end is clipped by
// substr.
char32_t next_char(std::string_view text, std::size_t pos) {
  std::size_t length = 1;
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (lead >= 0xF0) {
    length = 4;
  } else if (lead >= 0xE0) {
    length = 3;
  } else if (lead >= 0xC0) {
    length = 2;
  }
  const std::u32string decoded = text::decode(text.substr(pos, length));
  return decoded.empty() ? U'\0' : decoded.front();
}

// For index 1 the result is three bytes: NUL, "1", NUL. The closing NUL keeps index 1 from
// matching inside the placeholder of 12. The text is built piece by piece because a C string would
// end at its first NUL.
std::string placeholder(std::int64_t idx) {
  std::string text(1, '\0');
  text += std::to_string(idx);
  text.push_back('\0');
  return text;
}

void rename_all(std::vector<std::string> &texts, std::string_view old_text,
                std::string_view new_text) {
  for (auto &text : texts)
    text = replace_whole_word(text, old_text, new_text);
}

// The columns as read, kept beside their parsed form so that write_outputs can put back any that
// did not parse. The overview is optional because its column may be null.
struct StoredOutputs {
  std::string summary, decisions, action_items, open_questions, sections;
  std::optional<std::string> overview;
};

// Each column read strictly; a column that fails keeps its stored text on write-back.
struct ParsedOutputs {
  NoteOutput output;
  bool summary_ok = true, decisions_ok = true, items_ok = true, questions_ok = true,
       sections_ok = true;
};

// Moves a parsed column into its field. On failure the field keeps its default value, so the
// returned flag must be kept and checked before that field is written back.
template <class T>
bool take(T &field, Result<T> parsed, std::string_view column, std::int64_t note_id) {
  if (!parsed) {
    // Not the parse error: it quotes the stored text, which is what the meeting said, and
    // meeting text never goes into the log.
    logger.warn("notes: the {} of note {} could not be read; kept as stored", column, note_id);
    return false;
  }
  field = std::move(*parsed);
  return true;
}

ParsedOutputs parse_outputs(const StoredOutputs &stored, std::int64_t note_id) {
  ParsedOutputs parsed;
  NoteOutput &out = parsed.output;
  parsed.summary_ok = take(out.summary, parse_string_list(stored.summary), "summary", note_id);
  parsed.decisions_ok =
      take(out.decisions, parse_string_list(stored.decisions), "decisions", note_id);
  parsed.items_ok =
      take(out.action_items, read_action_items(stored.action_items), "action items", note_id);
  parsed.questions_ok =
      take(out.open_questions, parse_string_list(stored.open_questions), "open questions", note_id);
  parsed.sections_ok = take(out.sections, parse_sections(stored.sections), "sections", note_id);
  // Plain text with nothing to parse, so it has no flag and is always written from the output.
  out.overview = stored.overview;
  return parsed;
}

// An empty optional means that the note has no outputs row; a database failure comes back as an
// error instead.
Result<std::optional<StoredOutputs>> read_stored_outputs(db::Connection &db, std::int64_t note_id) {
  TRY(statement,
      db.prepare("SELECT summary, decisions, action_items, open_questions, overview, sections "
                 "FROM note_outputs WHERE note_id = ?1"));
  TRY_VOID(statement.bind(1, note_id));
  TRY(row, statement.step());
  if (!row) return std::optional<StoredOutputs>{};
  StoredOutputs stored;
  TRY(summary, statement.get<std::string>(0));
  TRY(decisions, statement.get<std::string>(1));
  TRY(items, statement.get<std::string>(2));
  TRY(questions, statement.get<std::string>(3));
  TRY(overview, statement.get<std::optional<std::string>>(4));
  TRY(sections, statement.get<std::string>(5));
  // Filled by position, in the struct's order and not the query's: sections is selected last but
  // stands before overview here. The first five members are all strings, so swapping two of them
  // would still compile.
  return std::optional<StoredOutputs>{StoredOutputs{std::move(summary), std::move(decisions),
                                                    std::move(items), std::move(questions),
                                                    std::move(sections), std::move(overview)}};
}

Status write_outputs(db::Connection &db, std::int64_t note_id, const ParsedOutputs &parsed,
                     const StoredOutputs &stored) {
  const NoteOutput &out = parsed.output;
  // Each flag picks between the renamed list and the stored text. Without that choice, a column
  // that failed to parse would be overwritten with its empty default.
  TRY_VOID(db.execute(
      "UPDATE note_outputs SET summary = ?2, decisions = ?3, action_items = ?4, "
      "open_questions = ?5, overview = ?6, sections = ?7 WHERE note_id = ?1",
      note_id, parsed.summary_ok ? strings_to_json(out.summary) : stored.summary,
      parsed.decisions_ok ? strings_to_json(out.decisions) : stored.decisions,
      parsed.items_ok ? action_items_to_json(out.action_items) : stored.action_items,
      parsed.questions_ok ? strings_to_json(out.open_questions) : stored.open_questions,
      out.overview, parsed.sections_ok ? sections_to_json(out.sections) : stored.sections));
  return {};
}

// An index named more than once in one call keeps only its last name, in the place of that last
// entry. Otherwise the second entry would read the first one's new name as its old name, so the
// texts would end with the first name while the speakers row holds the second, and an earlier
// name that another index bears would fold the index into that one.
std::vector<SpeakerName> last_name_per_index(const std::vector<SpeakerName> &renames) {
  std::vector<SpeakerName> kept;
  for (std::size_t i = 0; i < renames.size(); ++i) {
    // Looks only past entry i, so an entry stays when no later one has its index. From 1 Ann, 2
    // Bea, 1 Cy this keeps 2 Bea, 1 Cy.
    const auto later =
        std::find_if(renames.begin() + static_cast<std::ptrdiff_t>(i) + 1, renames.end(),
                     [&](const SpeakerName &other) { return other.idx == renames[i].idx; });
    if (later == renames.end()) kept.push_back(renames[i]);
  }
  return kept;
}

} // namespace

// Scans the input and builds the result apart from it, so inserted text is never searched again
// and Ann to "Ann Lee" ends normally. With Ann to Bea, "Ann met Anna" gives "Bea met Anna": the
// match at byte 8 is followed by a letter and is copied unchanged.
std::string replace_whole_word(std::string_view text, std::string_view old_text,
                               std::string_view new_text) {
  // An empty search text would be found at every position without moving `pos`, and the loop would
  // not end.
  if (old_text.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t found = text.find(old_text, pos);
    if (found == std::string_view::npos) break;
    const std::size_t end = found + old_text.size();
    const bool starts_word = found == 0 || !text::is_alphanumeric(previous_char(text, found));
    // The test for the end of the text must come first, because next_char reads the byte at `end`.
    const bool ends_word = end == text.size() || !text::is_alphanumeric(next_char(text, end));
    out.append(text.substr(pos, found - pos));
    out.append(starts_word && ends_word ? new_text : old_text);
    pos = end;
  }
  // The rest after the last match, or the whole text when nothing was found.
  out.append(text.substr(pos));
  return out;
}

void rename_in_texts(NoteOutput &output, std::string_view old_text, std::string_view new_text) {
  rename_all(output.summary, old_text, new_text);
  rename_all(output.decisions, old_text, new_text);
  rename_all(output.open_questions, old_text, new_text);
  if (output.overview) output.overview = replace_whole_word(*output.overview, old_text, new_text);
  for (auto &section : output.sections) {
    section.heading = replace_whole_word(section.heading, old_text, new_text);
    for (auto &bullet : section.bullets) {
      bullet.text = replace_whole_word(bullet.text, old_text, new_text);
      rename_all(bullet.sub, old_text, new_text);
    }
  }
  // The items' text is renamed as well: the note's meeting to-dos remember the item's wording
  // (renamed with them) and match on it at the next sync, so an item left with the old name would
  // no longer match and its to-do would be removed and made again under the old name.
  for (auto &item : output.action_items) {
    item.text = replace_whole_word(item.text, old_text, new_text);
    // The owner is compared whole, not searched: renaming Ann leaves the owner "Ann Lee" alone. A
    // placeholder put here by the first pass is matched whole by the second.
    if (item.owner == old_text) item.owner = std::string(new_text);
  }
}

Status rename_in_note_todos(db::Connection &db, std::int64_t note_id, std::string_view old_text,
                            std::string_view new_text) {
  struct Row {
    std::int64_t id;
    std::string text, owner;
    std::optional<std::string> source_text;
  };
  // All rows are gathered before the first update, so the query is not stepping through the table
  // while its rows change.
  std::vector<Row> rows;
  {
    TRY(statement, db.prepare("SELECT id, text, owner, source_text FROM todos WHERE note_id = ?1"));
    TRY_VOID(statement.bind(1, note_id));
    for (;;) {
      TRY(row, statement.step());
      if (!row) break;
      TRY(id, statement.get<std::int64_t>(0));
      TRY(text, statement.get<std::string>(1));
      TRY(owner, statement.get<std::string>(2));
      TRY(source, statement.get<std::optional<std::string>>(3));
      rows.push_back(Row{id, std::move(text), std::move(owner), std::move(source)});
    }
  }
  for (const auto &row : rows) {
    const std::string owner = row.owner == old_text ? std::string(new_text) : row.owner;
    std::optional<std::string> source;
    // A null source text stays null; it does not become an empty string.
    if (row.source_text) source = replace_whole_word(*row.source_text, old_text, new_text);
    TRY_VOID(db.execute("UPDATE todos SET text = ?2, owner = ?3, source_text = ?4 WHERE id = ?1",
                        row.id, replace_whole_word(row.text, old_text, new_text), owner, source));
  }
  return {};
}

// Order matters here: read the old names, store all the new ones, fold equal names, and only then
// change the texts. An error on the way returns before the commit.
Status rename_note_speakers(db::Connection &db, std::int64_t note_id,
                            const std::vector<SpeakerName> &given) {
  const std::vector<SpeakerName> renames = last_name_per_index(given);
  TRY(tx, db::Transaction::begin(db));
  std::vector<std::string> old_names;
  for (const auto &rename : renames) {
    // The old name must be read before the row is replaced below. The renames hold each index
    // once, so no earlier turn has already overwritten it.
    TRY(current,
        db.query_optional<std::string>("SELECT name FROM speakers WHERE note_id = ?1 AND idx = ?2",
                                       note_id, rename.idx));
    // A voice without a row goes by its number, so its old name is the label that speaker_label
    // gives it, such as "Speaker 2". The two formats must stay equal, or texts with that label
    // would not be renamed.
    old_names.push_back(current ? *current : fmt::format("Speaker {}", rename.idx));
    TRY_VOID(db.execute("INSERT OR REPLACE INTO speakers (note_id, idx, name) VALUES (?1, ?2, ?3)",
                        note_id, rename.idx, rename.name));
  }
  // Folding waits until all new names are stored. In a swap of 1 Ann and 2 Bea, an earlier check
  // would find 2 still named Bea and merge the voices. Going backwards lets the first of several
  // equal names remain: with 1 and 2 both renamed to Ann, 2 is folded into 1, and 1 then finds no
  // other.
  for (auto it = renames.rbegin(); it != renames.rend(); ++it) {
    TRY(other, db.query_optional<std::int64_t>(
                   "SELECT idx FROM speakers WHERE note_id = ?1 AND name = ?2 AND idx != ?3",
                   note_id, it->name, it->idx));
    if (!other) continue;
    TRY_VOID(db.execute("UPDATE segments SET speaker = ?3 WHERE note_id = ?1 AND speaker = ?2",
                        note_id, it->idx, *other));
    TRY_VOID(db.execute("DELETE FROM speakers WHERE note_id = ?1 AND idx = ?2", note_id, it->idx));
    // The folded index is free again: a voice the speaker pass later gives that number is
    // someone else, and must not be offered the old voice's suggested name.
    TRY_VOID(db.execute("DELETE FROM speaker_suggestions WHERE note_id = ?1 AND idx = ?2", note_id,
                        it->idx));
  }
  TRY(stored, read_stored_outputs(db, note_id));
  if (!stored) return tx.commit();

  ParsedOutputs parsed = parse_outputs(*stored, note_id);
  // old_names[i] belongs to renames[i]. In the swap, "Ann asked Bea" holds two placeholders after
  // this loop and becomes "Bea asked Ann" in the next; direct replacement would turn both names
  // into the same one. The to-dos are stored with placeholders in between, so both loops must
  // share the transaction.
  for (std::size_t i = 0; i < renames.size(); ++i) {
    const std::string hold = placeholder(renames[i].idx);
    rename_in_texts(parsed.output, old_names[i], hold);
    TRY_VOID(rename_in_note_todos(db, note_id, old_names[i], hold));
  }
  for (const auto &rename : renames) {
    const std::string hold = placeholder(rename.idx);
    rename_in_texts(parsed.output, hold, rename.name);
    TRY_VOID(rename_in_note_todos(db, note_id, hold, rename.name));
  }
  TRY_VOID(write_outputs(db, note_id, parsed, *stored));
  return tx.commit();
}

Status record_call_participants(db::Connection &db, std::int64_t note_id,
                                const std::vector<CallPerson> &people,
                                const std::vector<CallSpan> &spans) {
  TRY(tx, db::Transaction::begin(db));
  for (const auto &person : people) {
    const bool spoke = std::any_of(spans.begin(), spans.end(),
                                   [&](const CallSpan &span) { return span.name == person.name; });
    // The flags are joined with OR, so a later call can set them but not clear them. When no row
    // changes, the person is new to the note and is inserted below.
    TRY(changed, db.execute("UPDATE participants SET spoke = spoke OR ?3, me = me OR ?4 "
                            "WHERE note_id = ?1 AND name = ?2",
                            note_id, person.name, spoke, person.me));
    if (changed == 0) {
      TRY_VOID(db.execute("INSERT INTO participants (note_id, name, origin, spoke, me) "
                          "VALUES (?1, ?2, 'platform', ?3, ?4)",
                          note_id, person.name, spoke, person.me));
    }
  }
  // Spans are plain inserts, not matched against stored ones as the people are; a span's name need
  // not be among `people`.
  for (const auto &span : spans) {
    TRY_VOID(db.execute("INSERT INTO speaking_spans (note_id, name, start_ms, end_ms) "
                        "VALUES (?1, ?2, ?3, ?4)",
                        note_id, span.name, span.start_ms, span.end_ms));
  }
  return tx.commit();
}

Status save_speaker_suggestions(db::Connection &db, std::int64_t note_id,
                                const std::vector<SpeakerName> &suggestions) {
  TRY(tx, db::Transaction::begin(db));
  for (const auto &suggestion : suggestions) {
    TRY_VOID(db.execute(
        "INSERT OR REPLACE INTO speaker_suggestions (note_id, idx, name) VALUES (?1, ?2, ?3)",
        note_id, suggestion.idx, suggestion.name));
  }
  return tx.commit();
}

Status update_segment_speakers(db::Connection &db, std::int64_t note_id,
                               const std::vector<LineAssignment> &assignments) {
  TRY(tx, db::Transaction::begin(db));
  for (const auto &assignment : assignments) {
    // The note id is part of the condition, so a line id from another note changes nothing and
    // raises no error.
    TRY_VOID(db.execute("UPDATE segments SET speaker = ?3 WHERE id = ?1 AND note_id = ?2",
                        assignment.segment_id, note_id, assignment.speaker));
  }
  return tx.commit();
}

// Names from all notes, not one, which is how get_participants can offer people from other
// meetings.
Result<std::vector<std::string>> load_speaker_names(db::Connection &db) {
  return db.query_column<std::string>("SELECT DISTINCT name FROM speakers ORDER BY name");
}

Result<std::vector<std::string>> load_participant_names(db::Connection &db, std::int64_t note_id) {
  return db.query_column<std::string>(
      "SELECT name FROM participants WHERE note_id = ?1 AND me = 0 ORDER BY rowid", note_id);
}

// Names differing only in A-Z case form one group, ordered by its latest meeting. SQLite takes the
// plain name column from the row that holds the MAX, so "Ann" in May and "ann" in June give "ann".
Result<std::vector<std::string>> load_known_people(db::Connection &db) {
  return db.query_column<std::string>(
      "SELECT p.name FROM (SELECT note_id, name FROM participants WHERE me = 0 "
      "UNION SELECT note_id, name FROM speakers) p JOIN notes n ON n.id = p.note_id "
      "GROUP BY p.name COLLATE NOCASE ORDER BY MAX(n.started_at) DESC, p.name");
}

Status add_picked_participants(db::Connection &db, std::int64_t note_id,
                               const std::vector<std::string> &names) {
  TRY(tx, db::Transaction::begin(db));
  for (const auto &name : names) {
    // The check ignores A-Z case and covers people of every origin. Each insert sees the ones
    // before it, so "Ann" and "ann" in one call add only the first.
    TRY_VOID(db.execute("INSERT INTO participants (note_id, name, origin, spoke, me) "
                        "SELECT ?1, ?2, 'picked', 0, 0 WHERE NOT EXISTS (SELECT 1 FROM "
                        "participants WHERE note_id = ?1 AND name = ?2 COLLATE NOCASE)",
                        note_id, name));
  }
  return tx.commit();
}

std::string speaker_label(std::string_view stream, std::optional<std::int64_t> speaker,
                          const std::optional<std::string> &name) {
  // Tested first, so a microphone line reads "You" even when it has a speaker number or name.
  if (stream == "mic") return "You";
  if (name) return *name;
  if (speaker) return fmt::format("Speaker {}", *speaker);
  return "Them";
}

Status rename_speakers(db::Connection &db, std::int64_t note_id,
                       const std::vector<SpeakerName> &names) {
  std::vector<SpeakerName> kept;
  for (const auto &entry : names) {
    const std::string_view trimmed = text::trim(entry.name);
    // Blank entries go before repeated indexes are resolved, so a blank name after "Ann" for the
    // same index does not cancel Ann.
    if (!trimmed.empty()) kept.push_back(SpeakerName{entry.idx, std::string(trimmed)});
  }
  return rename_note_speakers(db, note_id, kept);
}

Result<std::vector<std::string>> get_participants(db::Connection &db, std::int64_t note_id) {
  TRY(names, load_participant_names(db, note_id));
  TRY(speakers, load_speaker_names(db));
  const std::size_t participants = names.size();
  for (auto &speaker : speakers) {
    // Only the note's own participants are searched, since the speaker names are already distinct
    // among themselves. The end is computed anew on each turn because push_back may move the
    // vector's storage and invalidate iterators.
    const auto end = names.begin() + static_cast<std::ptrdiff_t>(participants);
    if (std::find(names.begin(), end, speaker) == end) names.push_back(std::move(speaker));
  }
  return names;
}

} // namespace tessaly::store
